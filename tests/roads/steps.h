#pragma once

// Steps many roads share: the ways in, home, the profile, the tunnel, and what the program keeps.

#include "walk.h"

#include <QString>

namespace tovrin {
class VpnHomeScreen;
class ProfileScreen;
struct ProfileTexts;
}  // namespace tovrin

namespace tovrin::roads {

// The login screen with its sign-in methods shown and open (not while a sign-in ends).
bool atLogin(Program& run);
// Home once it lists the catalog's servers; null while it does not.
VpnHomeScreen* homeScreen(Program& run);
// Home's own start-up (the access, the deferred referral, the banners, the catalog) runs after
// its first frame: a walk that goes on at once would meet its requests at a point that depends on
// the machine's pace.
bool homeHasStartedUp(Program& run);
bool homeStartedUp(Walk& w);
bool homeListsServers(Program& run);
// The profile on top; null while another page or sheet is.
ProfileScreen* profileOnTop(Program& run);
const ProfileTexts& profileTexts(Program& run);

// One step: ticks and confirms the legal consent when it is asked for before `next` shows.
bool consent(Walk& w, const QString& next);
// The same, until `next` holds: a message that comes after the consent is this step's.
bool consent(Walk& w, const std::function<bool()>& next);
// From the login screen: the guest link, the consent, the name, "Continue"; true at home.
bool signInAsGuest(Walk& w, const QString& name);
// The same up to the name sent: true once the service has the sign-in.
bool sendGuestName(Walk& w, const QString& name);
// The same up to the name typed, the sheet still open.
bool giveGuestName(Walk& w, const QString& name);
// A guest sign-in the service failed closes the name sheet: where the login screen offers it
// again, the user opens it and gives `name`, and the walk goes on with the sheet's continue (a
// road's `again`); elsewhere nothing is done before the walk goes on.
bool guestNameAgain(Walk& w, const QString& name);
// The same with "Ada".
bool guestSignInAgain(Walk& w);
// From the login screen: the e-mail sheet, the consent, the address sent; true once the sheet
// asks for the code.
bool askForEmailCode(Walk& w, const QString& address);

// A message the program said while the road ran names the disk as what failed (in either
// language), not the request or the network.
bool toldOfTheDisk(Walk& w);
// The computer's disk refuses every write from now on with `error` (full: ENOSPC, read-only:
// EROFS), until the road clears its faults.
void diskRefusesWrites(Walk& w, int error);

// Set-ups: the program started and a guest named "Ada" at home (connected, for a road begun with
// the tunnel up); with its servers listed and the service quiet; with the profile loaded on top.
bool toHome(Walk& w);
bool toHomeAs(Walk& w, const QString& name);
bool toHomeWithServers(Walk& w);
bool toProfile(Walk& w);

// Home's profile button: true once the profile has loaded.
bool openProfile(Walk& w);
// The profile's account menu and its sign-out: true at the login screen.
bool signOutFromProfile(Walk& w);

// The fake plug-in reports the tunnel up once a start beyond the first `startsBefore` reached it;
// as a step's `done`, true once the program has it up.
std::function<bool()> pluginReportsUp(Program& run, std::size_t startsBefore);
// The status button at home with the fake plug-in, which then reports the tunnel up: true once
// home shows it connected.
bool connectFromHome(Walk& w);
// Pulls home's server list up from the sheet's header (as its keyboard shortcut does) and clicks
// the row of the server named `name`.
bool pickServer(Program& run, const QString& name);
// Whether home and the VPN show the tunnel up.
bool connectedAtHome(Program& run);

// An earlier start on the road's computer: a guest at home with its servers, then the program ends.
bool signedInBefore(World& world);

// A second start on the road's computer (no fault, no watch) finds what the walk showed as done,
// and what the road's `atNextStart` looks for.
void expectKept(Walk& w);

// The diagnostics' files on the computer's disk.
QStringList journalOnDisk(const QString& folder);
bool reportQueuedOnDisk(const QString& folder);
QString reportNumber(Program& run);

}  // namespace tovrin::roads
