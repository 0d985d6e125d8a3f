#pragma once

// Build configuration of the Google sign-in: the OAuth web client, the redirect on the
// identity project's auth domain and the identity service's web key. Never logged.

#include <string_view>

namespace tovrin::google_build_config {

inline constexpr std::string_view kOAuthClientId = "000000000000-tovrindesktop.apps.googleusercontent.com";
inline constexpr std::string_view kRedirectUrl = "https://tovrin-connect.firebaseapp.com/__/auth/handler";
inline constexpr std::string_view kWebApiKey = "AIzaSyTovrinDesktopBuildKey000000000000";
inline constexpr std::string_view kAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kExchangeEndpoint = "https://identitytoolkit.googleapis.com/v1/accounts:signInWithIdp";

}  // namespace tovrin::google_build_config
