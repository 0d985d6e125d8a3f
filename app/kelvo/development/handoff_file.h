#pragma once

// What the local development backend hands a development build of the client at start: its base
// URL, the host name it answers for and its certificate. Only development builds and the
// development backend compile this file.

#include <optional>
#include <string>

namespace tovrin::devhandoff {

// Names the hand-off file; run.sh sets it so that several checkouts can run side by side.
inline constexpr const char* kPathVariable = "TOVRIN_DEV_BACKEND_FILE";

struct Handoff {
  std::string baseUrl;            // "https://127.0.0.1:port/api/v1"
  std::string host;               // the host name the client sends
  std::string certificateBase64;  // DER, standard base64
  // The signed mirror document and the key that signs it; all empty when the backend names none.
  std::string mirrorUrl;        // "https://127.0.0.1:port/..." on the base URL's origin
  std::string mirrorKeyId;      // 8 lower-case hexadecimal digits
  std::string mirrorPublicKey;  // raw Ed25519 public key, unpadded base64url
};

// "$XDG_RUNTIME_DIR/tovrin-devserver/backend.json", else "/tmp/tovrin-devserver-<uid>/backend.json".
std::string defaultPath();
// The variable's value when set and non-empty, else `defaultPath`.
std::string pathFromEnvironment();

// Writes the file atomically into its folder, making the folder (0700) when it is missing.
// Throws std::runtime_error, also when the folder is not private to this user.
void write(const std::string& path, const Handoff& handoff);

struct ReadResult {
  std::optional<Handoff> handoff;
  std::string problem;  // why there is none
};

// Refuses a folder or file that another user owns or can write, a link in place of the file,
// a base URL that is not https on 127.0.0.1 and a mirror URL on another origin: what another
// local user could plant would otherwise decide whom the client trusts.
ReadResult read(const std::string& path);

}  // namespace tovrin::devhandoff
