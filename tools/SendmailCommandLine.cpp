#include "tools/SendmailCommandLine.h"

#include "tools/ExitStatus.h"

namespace {

// The value of the option at arguments[index]: the rest of that argument,
// or the next argument (index then moves past it).
std::string OptionValue(const std::vector<std::string>& arguments, size_t& index) {
  const std::string& argument = arguments[index];
  if (argument.size() > 2) return argument.substr(2);
  if (index + 1 >= arguments.size()) {
    throw EIdSendUsageError("option " + argument + " needs a value");
  }
  return arguments[++index];
}

}  // namespace

TSendmailRequest ParseSendmailCommandLine(const std::vector<std::string>& arguments) {
  TSendmailRequest request;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      request.Recipients.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-t") {
      request.ReadRecipients = true;
    } else if (argument == "-i") {
      // The whole of standard input is the message anyway.
    } else if (argument[1] == 'f') {
      request.EnvelopeFrom = OptionValue(arguments, i);
    } else if (argument[1] == 'F') {
      request.FullName = OptionValue(arguments, i);
    } else if (argument[1] == 'B') {
      OptionValue(arguments, i);  // the body type: 8-bit text is sent as it is anyway
    } else if (argument[1] == 'o' && argument.size() > 2) {
      // -oem (errors by exit status), -odi (deliver now) and the rest.
    } else if (argument == "-bm") {
      // Deliver mail: the only mode there is.
    } else {
      throw EIdSendUsageError("unknown option " + argument);
    }
  }
  return request;
}
