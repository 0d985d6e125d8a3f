#pragma once

#include "data/repository/vpn_repository.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace tovrin::testsupport {

// The real repository, counting the host calls that are on their way.
class InFlightVpnRepository final : public tovrin::VpnRepository {
 public:
  explicit InFlightVpnRepository(VpnRepository& inner) : inner_(inner) {}
  int inFlight = 0;

  Broadcast<model::VpnState> stateStream() override { return inner_.stateStream(); }
  QCoro::Task<Broadcast<model::VpnState>> startListenToStates(QStringList routes, model::AndroidPerAppSplitConfig perApp,
                                                       model::RoutingProfile profile, model::Server server) override {
    Counted counted(inFlight);
    Broadcast<model::VpnState> states = co_await inner_.startListenToStates(std::move(routes), std::move(perApp),
                                                                     std::move(profile), std::move(server));
    co_return states;
  }
  QCoro::Task<void> stop() override {
    Counted counted(inFlight);
    co_await inner_.stop();
  }
  QCoro::Task<model::VpnState> requestState() override {
    Counted counted(inFlight);
    model::VpnState state = co_await inner_.requestState();
    co_return state;
  }
  QCoro::Task<model::VpnConnectionSnapshot> requestConnectionSnapshot() override {
    Counted counted(inFlight);
    model::VpnConnectionSnapshot snapshot = co_await inner_.requestConnectionSnapshot();
    co_return snapshot;
  }
  QCoro::Task<Broadcast<model::VpnLog>> listenToLogs() override { return inner_.listenToLogs(); }
  QCoro::Task<void> updateConfiguration(QStringList routes, model::AndroidPerAppSplitConfig perApp,
                                        model::RoutingProfile profile, model::Server server) override {
    return inner_.updateConfiguration(std::move(routes), std::move(perApp), std::move(profile), std::move(server));
  }
  QCoro::Task<void> deleteConfiguration() override { return inner_.deleteConfiguration(); }

 private:
  struct Counted {
    explicit Counted(int& n) : n_(n) { ++n_; }
    ~Counted() { --n_; }
    int& n_;
  };
  VpnRepository& inner_;
};

// Lets the host's replies in and steps virtual time until `done`; time moves only while no host
// call is on its way, so a reply arriving in real time never races a virtual time-out. Gives up
// after 20 s of real time.
inline bool stepUntilHostSettled(testing::ManualClock& clock, const InFlightVpnRepository& repository,
                                 const std::function<bool()>& done, std::chrono::milliseconds step) {
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < 20'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (done()) break;
    if (repository.inFlight > 0) {
      QThread::yieldCurrentThread();
      continue;
    }
    clock.advance(step);
  }
  return done();
}

}  // namespace tovrin::testsupport
