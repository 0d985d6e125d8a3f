#pragma once

// An in-memory credential store for tests of the store's users: it can fail chosen
// operations the way the real one does, and hold every operation until the test releases
// it (to drive time-outs).

#include <QMap>
#include <coroutine>
#include <qcoro/qcorotask.h>
#include <vector>

#include "common/storage/secure_storage.h"
#include "common/storage/storage_error.h"

namespace tovrin::testsupport {

class FakeSecureStorage final : public tovrin::SecureStorage {
 public:
  enum class Op { Read, Write, DeleteKey, ContainsKey, ReadAll, DeleteAll };

  QMap<QString, QString> entries;

  // Makes every later call of `op` throw StorageException(code) until cleared.
  void failOn(Op op, tovrin::StorageException::Code code = tovrin::StorageException::Code::WriteFailed) {
    failures_.insert(op, code);
  }
  void clearFailures() { failures_.clear(); }
  // While held, every operation waits before it runs; release() lets them all go on.
  // Release before the fake goes away.
  void hold() { held_ = true; }
  void release() {
    held_ = false;
    std::vector<std::coroutine_handle<>> waiting;
    waiting.swap(waiting_);
    for (std::coroutine_handle<> handle : waiting) handle.resume();
  }
  int calls(Op op) const { return calls_.value(op); }

  QCoro::Task<std::optional<QString>> read(QString key) override {
    co_await enter(Op::Read);
    if (!entries.contains(key)) co_return std::nullopt;
    co_return entries.value(key);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    co_await enter(Op::Write);
    entries.insert(key, value);
  }
  QCoro::Task<void> deleteKey(QString key) override {
    co_await enter(Op::DeleteKey);
    entries.remove(key);
  }
  QCoro::Task<bool> containsKey(QString key) override {
    co_await enter(Op::ContainsKey);
    co_return entries.contains(key);
  }
  QCoro::Task<QMap<QString, QString>> readAll() override {
    co_await enter(Op::ReadAll);
    co_return entries;
  }
  QCoro::Task<void> deleteAll() override {
    co_await enter(Op::DeleteAll);
    entries.clear();
  }

 private:
  QCoro::Task<void> enter(Op op) {
    calls_[op] += 1;
    co_await Gate{this};
    if (auto found = failures_.constFind(op); found != failures_.cend()) {
      throw tovrin::StorageException(*found, QStringLiteral("fake credential store: injected failure"));
    }
  }

  struct Gate {
    FakeSecureStorage* fake;
    bool await_ready() const noexcept { return !fake->held_; }
    void await_suspend(std::coroutine_handle<> handle) { fake->waiting_.push_back(handle); }
    void await_resume() const noexcept {}
  };

  std::vector<std::coroutine_handle<>> waiting_;
  QMap<Op, tovrin::StorageException::Code> failures_;
  QMap<Op, int> calls_;
  bool held_ = false;
};

}  // namespace tovrin::testsupport
