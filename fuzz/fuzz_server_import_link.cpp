// Any bytes twice over: as the link text itself, and as the record behind a "zq://" prefix, so the
// tag-length-value reader sees arbitrary bytes rather than only what survives base64 decoding.
#include "feature/vpn_home/services/quillon_deep_link_parser.h"

#include <cstdint>
#include <cstdlib>

using namespace tovrin;

namespace {

void parse(const vpn_home::QuillonDeepLinkParser& parser, const QString& link) {
  try {
    const auto config = parser.tryParse(link);
    if (config && (config->server.ipAddress.isEmpty() || config->name.isEmpty())) std::abort();
  } catch (const FormatException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const vpn_home::QuillonDeepLinkParser parser;
  parse(parser, QString::fromUtf8(bytes));
  const QString link = QStringLiteral("zq://") +
                       QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  parse(parser, link);
  return 0;
}
