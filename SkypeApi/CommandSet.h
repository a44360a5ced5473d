#ifndef SKYPEAPI_COMMANDSET_H
#define SKYPEAPI_COMMANDSET_H

// One letter's set of commands of the command invoker.
class CommandSet {
public:
  virtual ~CommandSet() = default;
  // Prints the set's commands on standard output.
  virtual void help() const = 0;
};

#endif
