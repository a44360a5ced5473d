/*
 * Maps a set letter to its command set and dispatches two-letter commands. The constructor
 * registers the call set under 'C'. Each executeCommand looks the set up, casts it to the call set
 * and picks one of that set's methods by the command letter.
 */
#include "SkypeApi/CommandInvoker.h"

#include <cstdio>

#include "SkypeApi/CommandConversationCall.h"

namespace {

void unused_command() {
  printf("unused command\n");
  fflush(stdout);
}

}  // namespace

CommandInvoker::CommandInvoker() { d_sets['C'] = std::make_unique<CommandConversationCall>(); }

CommandInvoker::~CommandInvoker() {}

CommandSet* CommandInvoker::getCommand(char key) {
  auto it = d_sets.find(key);
  return it == d_sets.end() ? nullptr : it->second.get();
}

void CommandInvoker::executeCommand(char set, char command, S_User* channel) {
  // The '?' '?' pair asks every registered set for its help. It is checked before any lookup, so
  // it works although no set is stored under '?'.
  if (set == '?' && command == '?') {
    for (const auto& [letter, commands] : d_sets) commands->help();
    return;
  }
  // A letter with no set and a set that is not the call set both give null here, and both end in
  // the standard-output notice.
  auto* calls = dynamic_cast<CommandConversationCall*>(getCommand(set));
  if (!calls) {
    unused_command();
    return;
  }
  switch (command) {
  case 'e':
    calls->execute_ee(channel);
    break;
  case 'n':
    calls->execute_nn(channel);
    break;
  case 'x':
    calls->execute_xx(channel);
    break;
  case 'a':
    calls->execute_aa(channel);
    break;
  default:
    break;
  }
}

void CommandInvoker::executeCommand(char set, char command, S_Skype* account, int id) {
  auto* calls = dynamic_cast<CommandConversationCall*>(getCommand(set));
  if (!calls) {
    unused_command();
    return;
  }
  switch (command) {
  case 'd':
    calls->execute_dd(account, id);
    break;
  case 'e':
    calls->execute_ee(account, id);
    break;
  default:
    break;
  }
}
