#pragma once

#include <QStringList>

namespace tovrin {

// The faces the client draws with, loaded from files at start (never fetched at run time):
// Roboto, the Material icon font, Space Grotesk and Roboto Mono. The build copies them
// into data/fonts beside the program (app/CMakeLists.txt).
namespace app_fonts {

// The folder the program's fonts are in: data/fonts beside the program.
QStringList defaultDirs();

// Loads every .ttf and .otf file of the folders into the application's font database and
// registers the family names the theme uses ("SpaceGrotesk", the monospaced fallbacks).
// Returns the families that were loaded.
QStringList load(const QStringList& dirs);

// The monospaced families, in order of preference.
QStringList monospaceFamilies();

}  // namespace app_fonts

}  // namespace tovrin
