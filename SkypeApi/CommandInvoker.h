#ifndef SKYPEAPI_COMMANDINVOKER_H
#define SKYPEAPI_COMMANDINVOKER_H

#include <map>
#include <memory>

#include "SkypeApi/CommandSet.h"

struct S_User;
struct S_Skype;

// The dispatcher of the two-letter commands (the global `invoker`): the
// first letter picks a command set, the second the command. The gateway
// has one set, the call commands "C" (CommandConversationCall); a letter
// without a set answers "unused command" on standard output.
//
// Commands run on the caller's thread (SIP event thread, Skype callbacks,
// RTP receive thread, voice host), normally with the channel-table lock
// held; they never take it. Their outcome is left in the channel record.
class CommandInvoker {
public:
  CommandInvoker();
  ~CommandInvoker();
  CommandInvoker(const CommandInvoker&) = delete;
  CommandInvoker& operator=(const CommandInvoker&) = delete;

  // A channel command: "e" ends, "n" places, "x" selects and rings with
  // video, "a" answers the channel's Skype call; other letters do nothing.
  // "?" "?" prints the help of every set.
  void executeCommand(char set, char command, S_User* channel);
  // A command with a number, on `account`: "d" sends a DTMF digit in its
  // current conversation, "e" leaves the live session of conversation `id`.
  void executeCommand(char set, char command, S_Skype* account, int id);
  // The set of letter `key`; null when there is none.
  CommandSet* getCommand(char key);

private:
  std::map<char, std::unique_ptr<CommandSet>> d_sets;
};

#endif
