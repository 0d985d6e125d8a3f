#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// What a completed social sign-in hands to the auth repository. Tokens never reach a log.
struct SocialSignInResult {
  std::optional<QString> firebaseIdToken;
  std::optional<QString> googleIdToken;
  std::optional<QString> displayName;
};

}  // namespace tovrin
