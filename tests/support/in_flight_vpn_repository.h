#pragma once

#include "data/repository/vpn_repository.h"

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

}  // namespace tovrin::testsupport
