#pragma once

#include <QStringList>

// The faces the client draws with, loaded from files at start (never fetched at run time):
// Roboto and the Material icon font from Debian, Space Grotesk and Roboto Mono from
// assets/fonts/vendor (installed by scripts/install-fonts.sh).
namespace app_fonts {

// Folders searched by default: data/fonts beside the program, then Debian's font folders.
QStringList defaultDirs();

// Loads every .ttf and .otf file of the folders into the application's font database and
// registers the family names the theme uses ("SpaceGrotesk", the monospaced fallbacks).
// Returns the families that were loaded.
QStringList load(const QStringList& dirs);

// The monospaced families, in order of preference.
QStringList monospaceFamilies();

}  // namespace app_fonts
