// Any bytes as a bootstrap document: the parser never throws, keeps its limits, and what it
// writes reads back as the same document.
#include "kelvo/bootstrap/bootstrap_document.h"

#include <cstdlib>

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = json::tryParse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  const auto doc = kelvo::BootstrapDocument::tryParse(*json);
  if (!doc) return 0;
  if (doc->apiUrls.empty() || doc->apiUrls.size() > kelvo::kMaxBootstrapApiUrls ||
      doc->aliases.size() > kelvo::kMaxBootstrapAliases || doc->pinnedOrigins.size() > kelvo::kMaxBootstrapPinnedOrigins) {
    std::abort();
  }
  for (const auto& origin : doc->pinnedOrigins) {
    if (!kelvo::BootstrapDocument::isDnsName(origin.host)) std::abort();
  }
  const auto again = kelvo::BootstrapDocument::tryParse(doc->toJson());
  if (!again || !again->sameAs(*doc)) std::abort();
  return 0;
}
