/*
 * Turns the command line into a DevServerArguments and writes the usage text. The parser takes a
 * default language from the environment, then walks the arguments from left to right, so
 * --language overrides the environment and the last of a repeated option wins. Numbers, delays and
 * yes/no values pass through small converters that throw std::invalid_argument with the option and
 * its text; paths, the address and the version are stored as given. Asking for help sets a flag
 * and does not end the walk, so a bad option next to it is still refused.
 */
#include "devserver_arguments.h"

#include <stdexcept>

namespace tovrin::devbackend {

namespace {

// The language of the environment the backend and the client are started from.
Language environmentLanguage(const EnvironmentReader& environment) {
  // The first variable that is set and not empty decides: LC_ALL empty and LANG=ru_RU.UTF-8 gives
  // Russian, while LC_ALL=C gives English whatever LANG says. A reader without a target counts as
  // an environment with nothing set.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = environment ? environment(name) : nullptr;
    if (value && *value) return languageNamed(value);
  }
  return Language::english;
}

long number(const std::string& option, const std::string& text) {
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    // std::stol stops at the first character it cannot use, so "80x" yields 80 with `used` 2
    // against a size of 3 and is refused. A negative number falls through to the same throw.
    if (used == text.size() && value >= 0) return value;
  } catch (const std::exception&) {
  }
  // Text without digits and numbers too large for a long make std::stol throw different
  // exceptions; both end here, so the caller sees one message that names the option.
  throw std::invalid_argument("bad value for " + option + ": " + text);
}

// A step an option asks the backend to take by itself after N ms; 0: never.
std::optional<std::chrono::milliseconds> delayOrNever(const std::string& option, const std::string& text) {
  const long delay = number(option, text);
  // "250" becomes 250 ms; "0" becomes an empty optional, not a zero delay, so the step never
  // happens by itself.
  return delay > 0 ? std::optional(std::chrono::milliseconds(delay)) : std::nullopt;
}

bool yesOrNo(const std::string& option, const std::string& text) {
  // The match is exact and case-sensitive: "Yes", "true" and "1" are refused.
  if (text != "yes" && text != "no") throw std::invalid_argument("bad value for " + option + ": " + text);
  return text == "yes";
}

}  // namespace

DevServerArguments parseDevServerArguments(const std::vector<std::string>& arguments,
                                           const EnvironmentReader& environment) {
  DevServerArguments parsed;
  parsed.options.defaultLanguage = environmentLanguage(environment);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Tested before the value check because it is the one option that takes no value. It counts
    // only where an option is expected: in "--port --help" the second word is the value of --port
    // and is refused as a number.
    if (option == "--help" || option == "-h") {
      parsed.help = true;
      continue;
    }
    // Every option from here on needs a value, so the last word standing alone is an error whether
    // or not its name is known; the message covers both cases.
    if (i + 1 >= arguments.size()) throw std::invalid_argument("unknown option or missing value: " + option);
    // Moves the index onto the value, so the loop's own increment then lands on the next option.
    const std::string& value = arguments[++i];
    if (option == "--port") {
      // The upper limit is not tested here: 70000 passes and is refused by the LoopbackHttpsServer
      // constructor.
      parsed.port = static_cast<int>(number(option, value));
    } else if (option == "--handoff") {
      parsed.handoffPath = value;
    } else if (option == "--address") {
      parsed.address = value;
    } else if (option == "--checkout-auto-pay-ms") {
      parsed.options.checkoutAutoPayDelay = delayOrNever(option, value);
    } else if (option == "--telegram-auto-confirm-ms") {
      parsed.options.telegramAutoConfirmDelay = delayOrNever(option, value);
    } else if (option == "--pairing-auto-approve-ms") {
      parsed.options.pairingAutoApproveDelay = delayOrNever(option, value);
    } else if (option == "--bootstrap-unavailable") {
      parsed.options.bootstrapUnavailable = yesOrNo(option, value);
    } else if (option == "--language") {
      // languageNamed takes any name that is not Russian as English, so without this test "de"
      // would quietly become English.
      if (value != "en" && value != "ru") throw std::invalid_argument("bad value for --language: " + value);
      parsed.options.defaultLanguage = languageNamed(value);
    } else if (option == "--latest-version") {
      parsed.options.latestVersion = value;
    } else if (option == "--force-update") {
      parsed.options.forceUpdate = yesOrNo(option, value);
    } else {
      throw std::invalid_argument("unknown option: " + option);
    }
  }
  return parsed;
}

std::string devServerUsage(const std::string& handoffDefault) {
  // The names and defaults in this text are kept by hand; a change to the parser's options needs
  // the same change here.
  return "usage: tovrin_devserver [--port N] [--handoff FILE] [--address 127.0.0.1]\n"
         "                        [--checkout-auto-pay-ms N] [--telegram-auto-confirm-ms N]\n"
         "                        [--pairing-auto-approve-ms N] [--language en|ru] [--latest-version V]\n"
         "                        [--force-update yes|no] [--bootstrap-unavailable yes|no]\n"
         "The hand-off file defaults to " +
         handoffDefault +
         ".\n"
         "Nothing is done for the user unless asked for (N ms after it began; 0: never, the default):\n"
         "  a checkout is paid, cancelled or declined on its test payment page, unless\n"
         "  --checkout-auto-pay-ms pays it by itself;\n"
         "  a Telegram sign-in is confirmed on its page, unless --telegram-auto-confirm-ms confirms it;\n"
         "  a waiting pairing is approved only by a signed-in device, unless --pairing-auto-approve-ms\n"
         "  has it join a new account of its own.\n"
         "Google sign-in takes only the test id tokens dev-google-ada and dev-google-bob.\n"
         "Plan names follow a request's Accept-Language; --language sets them for requests without\n"
         "one (default: from LC_ALL, LC_MESSAGES or LANG; Russian for ru*, else English).\n"
         "--force-update yes makes every version below --latest-version update before use.\n"
         "--bootstrap-unavailable yes fails GET /bootstrap, so the client reads the signed mirror\n"
         "document instead.\n";
}

}  // namespace tovrin::devbackend
