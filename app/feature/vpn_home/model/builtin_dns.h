#pragma once

#include <QString>
#include <QStringList>

namespace tovrin::vpn_home {

// Primary and secondary resolver of one public DNS service, for servers that bring no list.
inline QStringList builtInDnsServers() { return {QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")}; }

}  // namespace tovrin::vpn_home
