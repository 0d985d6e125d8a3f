/*
 * Writes the configuration text from top to bottom into one string: general keys first, then the
 * [endpoint] table, then [listener.tun], and last the SOCKS settings as commented-out lines. Fixed
 * text goes through line() or a direct append, while text from the configuration goes through
 * appendString, alone or by way of appendList, which adds the quotes and escapes. Booleans and the
 * MTU are written bare. The explanatory "#" lines are part of the output, so editing them changes
 * the produced text.
 */
#include "corvel/domain/configuration_encoder.h"

#include "common/text/text.h"

#include <QStringView>

namespace tovrin::corvel {

namespace {

// Added by withPort to endpoint addresses that come without a port of their own.
constexpr int kDefaultEndpointPort = 443;
// A reservation in UTF-16 units that saves regrowing the string; it is no limit, and longer text
// simply makes the string grow.
constexpr qsizetype kExpectedTextSize = 5000;

constexpr char16_t kHexDigits[] = u"0123456789abcdef";

void appendUnicodeEscape(QString& out, char16_t unit) {
  out.append(QLatin1String("\\u"));
  out.append(QChar(kHexDigits[(unit >> 12) & 0xF]));
  out.append(QChar(kHexDigits[(unit >> 8) & 0xF]));
  out.append(QChar(kHexDigits[(unit >> 4) & 0xF]));
  out.append(QChar(kHexDigits[unit & 0xF]));
}

// A TOML basic string that reads back as exactly `value`: JSON string escaping, with two
// departures that keep the file valid TOML: U+007F, which TOML does not allow raw, is escaped,
// and a lone surrogate, which has no valid TOML escape, becomes an escaped U+FFFD. The C1
// controls (U+0080-U+009F) are valid TOML and are written as they are.
void appendString(QString& out, QStringView value) {
  out.append(QLatin1Char('"'));
  const qsizetype n = value.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = value[i].unicode();
    // Each case continues the for loop, not the switch, so a character that has a short escape
    // skips the tests below and is not appended a second time.
    switch (c) {
      case u'"': out.append(QLatin1String("\\\"")); continue;
      case u'\\': out.append(QLatin1String("\\\\")); continue;
      case u'\b': out.append(QLatin1String("\\b")); continue;
      case u'\t': out.append(QLatin1String("\\t")); continue;
      case u'\n': out.append(QLatin1String("\\n")); continue;
      case u'\f': out.append(QLatin1String("\\f")); continue;
      case u'\r': out.append(QLatin1String("\\r")); continue;
      default: break;
    }
    // Catches the control characters without a case above, such as U+0000 or U+001B. Tab and
    // newline are below 0x20 too, but they have already been written in their short form.
    if (c < 0x20 || c == 0x7F) {
      appendUnicodeEscape(out, c);
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(value[i + 1].unicode())) {
      // A character beyond U+FFFF takes two units and is copied whole: U+1F600 is D83D followed by
      // DE00. The extra increment steps over the second unit; without it the next round would see
      // DE00 alone and add an escaped U+FFFD. The i + 1 < n test comes first so that a high
      // surrogate at the very end does not read past the view.
      out.append(value[i]);
      out.append(value[i + 1]);
      ++i;
    } else if (QChar::isSurrogate(c)) {
      // Reached by a high surrogate with no low one after it, or by a low one with no high one
      // before it. One bad unit becomes one replacement, and the text after it is kept.
      appendUnicodeEscape(out, 0xFFFD);
    } else {
      out.append(value[i]);
    }
  }
  out.append(QLatin1Char('"'));
}

// Writes a one-line TOML array. The separator goes before each element except the first, so there
// is no trailing comma: the values a and b give ["a", "b"], and an empty list gives [], which
// leaves the key present with no elements.
void appendList(QString& out, const QStringList& values) {
  out.append(QLatin1Char('['));
  bool first = true;
  for (const QString& value : values) {
    if (!first) out.append(QLatin1String(", "));
    first = false;
    appendString(out, value);
  }
  out.append(QLatin1Char(']'));
}

void appendBool(QString& out, bool value) { out.append(value ? QLatin1String("true") : QLatin1String("false")); }

// For fixed template text only. Nothing is escaped here, so a configuration value passed this way
// could end its line and start a new key; values belong in appendString.
void line(QString& out, QLatin1String text) {
  out.append(text);
  out.append(QLatin1Char('\n'));
}

QString withPort(const QString& address) {
  const bool ipv6 = address.count(QLatin1Char(':')) > 1;
  const QLatin1String separator = ipv6 ? QLatin1String("]:") : QLatin1String(":");
  // In IPv6 a colon alone proves nothing, so the port is recognised by the "]:" that follows the
  // closing bracket: "[2001:db8::1]:8443" is returned here, while "[2001:db8::1]" goes on to get a
  // port.
  if (address.contains(separator)) return address;
  const QString port = QLatin1Char(':') + QString::number(kDefaultEndpointPort);
  // Brackets are added only where they are missing; without them the port would read as one more
  // group of the address. An already bracketed address falls through and just gets ":443" at its
  // end.
  if (ipv6 && !(address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))) {
    return QLatin1Char('[') + address + QLatin1Char(']') + port;
  }
  return address + port;
}

QStringList withPorts(const QStringList& addresses) {
  QStringList completed;
  completed.reserve(addresses.size());
  for (const QString& address : addresses) completed.append(withPort(address));
  return completed;
}

}  // namespace

// The order of the blocks carries meaning. In TOML a key belongs to the last table header above
// it, so the general keys have to be written before [endpoint]; moved below a header, they would
// silently become keys of that table.
QString ConfigurationEncoder::convert(const Configuration& configuration) const {
  const Endpoint& endpoint = configuration.endpoint;
  QString out;
  out.reserve(kExpectedTextSize);

  line(out, QLatin1String("# Logging level [info, debug, trace]"));
  out.append(QLatin1String("loglevel = "));
  appendString(out, name(configuration.logLevel));
  out.append(QLatin1String("\n\n"));

  line(out, QLatin1String("# VPN mode."));
  line(out, QLatin1String("# Defines client connections routing policy:"));
  line(out, QLatin1String("# * general: route through a VPN endpoint all connections except ones which destinations are in exclusions,"));
  line(out, QLatin1String("# * selective: route through a VPN endpoint only the connections which destinations are in exclusions."));
  out.append(QLatin1String("vpn_mode = "));
  appendString(out, name(configuration.vpnMode));
  out.append(QLatin1String("\n\n"));

  line(out, QLatin1String("# When disabled, all connection requests are routed directly to target hosts"));
  line(out, QLatin1String("# in case connection to VPN endpoint is lost. This helps not to break an"));
  line(out, QLatin1String("# Internet connection if user has poor connectivity to an endpoint."));
  line(out, QLatin1String("# When enabled, incoming connection requests which should be routed through"));
  line(out, QLatin1String("# an endpoint will not be routed directly in that case."));
  out.append(QLatin1String("killswitch_enabled = "));
  // Written without quotes, as a TOML boolean; quoted, it would be a string and a reader expecting
  // a boolean would not get one.
  appendBool(out, configuration.killSwitchEnabled);
  out.append(QLatin1String("\n\n"));

  line(out, QLatin1String("# When enabled, a post-quantum group may be used for key exchange"));
  line(out, QLatin1String("# in TLS handshakes initiated by the VPN client."));
  out.append(QLatin1String("post_quantum_group_enabled = "));
  appendBool(out, configuration.postQuantumGroupEnabled);
  out.append(QLatin1String("\n\n"));

  line(out, QLatin1String("# Domains and addresses which should be routed in a special manner."));
  line(out, QLatin1String("# Supported syntax:"));
  line(out, QLatin1String("#   * domain name"));
  line(out, QLatin1String("#     * if starts with \"*.\", any subdomain of the domain will be matched including"));
  line(out, QLatin1String("#       www-subdomain, but not the domain itself (e.g., `*.example.com`  will match"));
  line(out, QLatin1String("#       `sub.example.com` , `sub.sub.example.com` , `www.example.com` , but not `example.com` )"));
  line(out, QLatin1String("#     * if starts with \"www.\" or it's just a domain name, the domain itself and its"));
  line(out, QLatin1String("#       www-subdomain will be matched (e.g. `example.com`  and `www.example.com`  will"));
  line(out, QLatin1String("#       match `example.com`  `www.example.com` , but not `sub.example.com` )"));
  line(out, QLatin1String("#   * ip address"));
  line(out, QLatin1String("#     * recognized formats are:"));
  line(out, QLatin1String("#       * [IPv6Address]:port"));
  line(out, QLatin1String("#       * [IPv6Address]"));
  line(out, QLatin1String("#       * IPv6Address"));
  line(out, QLatin1String("#       * IPv4Address:port"));
  line(out, QLatin1String("#       * IPv4Address"));
  line(out, QLatin1String("#     * if port is not specified, any port will be matched"));
  line(out, QLatin1String("#   * CIDR range"));
  line(out, QLatin1String("#     * recognized formats are:"));
  line(out, QLatin1String("#       * IPv4Address/mask"));
  line(out, QLatin1String("#       * IPv6Address/mask"));
  out.append(QLatin1String("exclusions = "));
  // The list comes from the endpoint record but is written as a top-level key, so it must stay
  // above the [endpoint] header. The entries are encoded, not checked, so a malformed rule reaches
  // the tunnel as it was given.
  appendList(out, endpoint.exclusions);
  out.append(QLatin1String("\n\n"));

  line(out, QLatin1String("# DNS upstreams."));
  line(out, QLatin1String("# If specified, the library intercepts and routes plain DNS queries"));
  line(out, QLatin1String("# going through the endpoint to the DNS resolvers."));
  line(out, QLatin1String("# One of the following kinds:"));
  line(out, QLatin1String("#   * 192.0.2.53:53 -- plain DNS"));
  line(out, QLatin1String("#   * tcp://192.0.2.53:53 -- plain DNS over TCP"));
  line(out, QLatin1String("#   * tls://192.0.2.53 -- DNS-over-TLS"));
  line(out, QLatin1String("#   * https://dns.example.com/dns-query -- DNS-over-HTTPS"));
  line(out, QLatin1String("#   * sdns://... -- DNS stamp"));
  line(out, QLatin1String("#   * quic://dns.example.com:8853 -- DNS-over-QUIC"));
  out.append(QLatin1String("dns_upstreams = "));
  // The same list is written again inside [endpoint]. TOML forbids a repeated key only within one
  // table, so the two do not clash, but a change to one has to be made to the other to keep them
  // equal.
  appendList(out, endpoint.dnsUpstreams);
  out.append(QLatin1String("\n\n"));

  line(out, QLatin1String("# The set of endpoint connection settings"));
  // From here until the next header the keys belong to the endpoint table.
  line(out, QLatin1String("[endpoint]"));
  line(out, QLatin1String("# User-visible name, ignored by the legacy core."));
  out.append(QLatin1String("name = "));
  // A name that is blank falls back to the host name, so a nameless endpoint at vpn.example.com is
  // shown as "vpn.example.com".
  appendString(out, text::isBlank(endpoint.name) ? endpoint.hostname : endpoint.name);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# Endpoint host name, used for TLS session establishment"));
  out.append(QLatin1String("hostname = "));
  appendString(out, endpoint.hostname);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# Endpoint addresses."));
  line(out, QLatin1String("# The exact address is selected by the pinger. Absence of IPv6 addresses in"));
  line(out, QLatin1String("# the list makes the VPN client reject IPv6 connections which must be routed"));
  line(out, QLatin1String("# through the endpoint with unreachable code."));
  out.append(QLatin1String("addresses = "));
  // Ports are filled in on a copy, so the caller's configuration keeps its addresses as entered.
  // Order and number of the addresses do not change.
  appendList(out, withPorts(endpoint.addresses));
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# DNS upstreams."));
  line(out, QLatin1String("# Kept here for QuillonClient 1.0.49+ Apple adapter compatibility."));
  out.append(QLatin1String("dns_upstreams = "));
  appendList(out, endpoint.dnsUpstreams);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# Whether IPv6 traffic can be routed through the endpoint"));
  // A constant of the template: whatever addresses the endpoint has, even IPv6 ones, this line
  // stays the same.
  line(out, QLatin1String("has_ipv6 = false"));
  line(out, QLatin1String("# Username for authorization"));
  out.append(QLatin1String("username = "));
  appendString(out, endpoint.username);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# Password for authorization"));
  out.append(QLatin1String("password = "));
  appendString(out, endpoint.password);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# TLS client random prefix (hex string)"));
  line(out, QLatin1String("client_random = \"\""));
  line(out, QLatin1String("# Skip the endpoint certificate verification?"));
  line(out, QLatin1String("# That is, any certificate is accepted with this one set to true."));
  // Also fixed, with no field behind it, so no configuration can switch certificate verification
  // off through this text.
  line(out, QLatin1String("skip_verification = false"));
  line(out, QLatin1String("# Endpoint certificate in PEM format."));
  line(out, QLatin1String("# If not specified, the endpoint certificate is verified using the system storage."));
  line(out, QLatin1String("certificate = \"\""));
  line(out, QLatin1String("# Protocol to be used to communicate with the endpoint [http2, http3]"));
  out.append(QLatin1String("upstream_protocol = "));
  appendString(out, name(endpoint.upstreamProtocol));
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# Fallback protocol to be used in case the main one fails [<none>, http2, http3]"));
  line(out, QLatin1String("upstream_fallback_protocol = \"\""));
  line(out, QLatin1String("# Is anti-DPI measures should be enabled"));
  line(out, QLatin1String("anti_dpi = false"));
  out.append(QLatin1String("\n\n"));

  line(out, QLatin1String("# Defines the way to listen to network traffic by the kind of the nested table."));
  line(out, QLatin1String("# Possible types:"));
  line(out, QLatin1String("#   * socks: SOCKS proxy with UDP support,"));
  line(out, QLatin1String("#   * tun: TUN device."));
  // An empty parent table. The actual settings follow in its child [listener.tun], whose name
  // selects the kind of listener.
  line(out, QLatin1String("[listener]"));
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("[listener.tun]"));
  line(out, QLatin1String("# Name of the interface used for connections made by the VPN client."));
  line(out, QLatin1String("# On Linux and Windows, it is detected automatically if not specified."));
  line(out, QLatin1String("# On macOS, it defaults to `en0`  if not specified."));
  line(out, QLatin1String("# On Windows, an interface index as shown by `route print` , written as a string, may be used instead of a name."));
  // Written as a comment, so the key stays unset and the detection or default described above
  // applies.
  line(out, QLatin1String("# bound_if = \"en0\""));
  line(out, QLatin1String("# Routes in CIDR notation to set to the virtual interface"));
  out.append(QLatin1String("included_routes = "));
  appendList(out, configuration.tun.includedRoutes);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# Routes in CIDR notation to exclude from routing through the virtual interface"));
  out.append(QLatin1String("excluded_routes = "));
  appendList(out, configuration.tun.excludedRoutes);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# MTU size on the interface"));
  out.append(QLatin1String("mtu_size = "));
  // A bare integer, as TOML wants it. QString::number ignores the user's locale, so 1500 never
  // comes out with a group separator.
  out.append(QString::number(configuration.tun.mtuSize));
  out.append(QLatin1String("\n\n"));

  // The whole SOCKS block stays commented out, its header included, so [listener.tun] is the only
  // listener in effect. The values still go through appendString, and that matters even in a
  // comment: a raw newline in the password would end the comment and turn the rest into live TOML,
  // while the escaped \n keeps it on its line. The real SOCKS user name and password are therefore
  // present in the text.
  line(out, QLatin1String("# [listener.socks]"));
  line(out, QLatin1String("# # IP address to bind the listener to"));
  out.append(QLatin1String("# address = "));
  appendString(out, configuration.socks.address);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# # Username for authentication if desired"));
  out.append(QLatin1String("# username = "));
  appendString(out, configuration.socks.username);
  out.append(QLatin1Char('\n'));
  line(out, QLatin1String("# # Password for authentication if desired"));
  out.append(QLatin1String("# password = "));
  appendString(out, configuration.socks.password);
  out.append(QLatin1Char('\n'));
  return out;
}

}  // namespace tovrin::corvel
