/*
 * Checks the layer between the wire and the VPN manager: argument checks, dispatch, error replies
 * and the byte format of results. A request encoded on the application's side is decoded, checked
 * and passed to a scripted manager, whose answer is encoded and sent back. The manager's call log
 * shows what got through, so a rejected request must leave it empty. Exact bytes and missing
 * replies are tested with the raw sender, decoded values with the other one. The codec is also
 * tested on its own, without channels.
 */
#include "host_api.h"
#include "host_api_codec.h"
#include "host_api_messages.h"

#include "engine/engine_test_util.h"

#include <gtest/gtest.h>

namespace tovrin::corvel_native {
namespace {

using engine::CustomEncodableValue;
using engine::EncodableList;
using engine::EncodableValue;
using tovrin::enginetest::spinUntil;

// Records calls and answers as told.
class ScriptedManager final : public IVpnManager {
 public:
  std::optional<ManagerError> start(const std::string& key, const std::string& name, const std::string& config,
                                    const AndroidPerAppSplitConfig* perApp) override {
    // The call is logged before anything can fail, so attempts that throw are counted too. When
    // both are set, throwOnStart wins over startError.
    calls.push_back("start " + key + "|" + name + "|" + config + (perApp ? "|perApp" : ""));
    if (throwOnStart) throw std::runtime_error("thread creation failed");
    return startError;
  }
  std::optional<ManagerError> stop() override {
    calls.push_back("stop");
    return std::nullopt;
  }
  std::optional<ManagerError> updateConfiguration(const std::optional<std::string>& name,
                                                  const std::optional<std::string>& config,
                                                  const AndroidPerAppSplitConfig*) override {
    calls.push_back("update " + name.value_or("-") + "|" + config.value_or("-"));
    return std::nullopt;
  }
  ErrorOr<VpnManagerState> getCurrentState() override { return state; }
  ErrorOr<VpnConnectionSnapshot> getCurrentConnection() override {
    VpnConnectionSnapshot snapshot;
    // Only the state is filled in; the other six fields keep their defaults and travel as nulls.
    snapshot.state = state;
    return snapshot;
  }
  std::optional<ManagerError> clearPersistentState() override { return std::nullopt; }
  ErrorOr<std::vector<InstalledVpnApp>> listLaunchableRivu() override { return std::vector<InstalledVpnApp>{}; }

  std::vector<std::string> calls;
  std::optional<ManagerError> startError;
  bool throwOnStart = false;
  VpnManagerState state = VpnManagerState::disconnected;
};

class HostApiDispatchTest : public ::testing::Test {
 protected:
  HostApiDispatchTest() : pair_(&gui_, platform_.context()) {
    binding_ = setUpHostApi(pair_.platform(), &manager_);
  }
  // The handlers hold a plain pointer to manager_. Unbinding here happens while it and the
  // messengers still exist, since members are destroyed after this body.
  ~HostApiDispatchTest() override { binding_.unbind(pair_.platform().weak()); }

  // Sends raw bytes from the application's side; the raw reply bytes.
  QByteArray sendBytes(std::string_view operation, const QByteArray& request) {
    std::optional<QByteArray> reply;
    pair_.app().send(QString::fromStdString(corvel::contract::hostApiChannel(operation)), request, &gui_,
                     [&](const QByteArray& bytes) { reply = bytes; });
    EXPECT_TRUE(spinUntil([&] { return reply.has_value(); }));
    // An unanswered request yields empty bytes. So does a timeout, but that has already failed the
    // expectation above.
    return reply.value_or(QByteArray());
  }

  // Meant for requests that get a real reply, as empty bytes hold no value to decode.
  EncodableValue send(std::string_view operation, const EncodableValue& request) {
    const auto& codec = HostApiCodecSerializer::instance();
    return codec.decodeMessage(sendBytes(operation, codec.encodeMessage(request)));
  }

  // Argument and exception errors put the text first and "Error" second, whereas manager errors
  // carry their own code and then the message.
  static EncodableValue argumentError(const char* text) { return EncodableList{text, "Error", nullptr}; }

  QObject gui_;
  tovrin::enginetest::ContextThread platform_;
  engine::MessengerPair pair_;
  ScriptedManager manager_;
  HostApiBinding binding_;
};

TEST_F(HostApiDispatchTest, StartArgumentsAreCheckedInOrderBeforeTheManager) {
  // This is a valid registered type, so it decodes without trouble and is refused only for being
  // the wrong type in the per-app position.
  const EncodableValue app = CustomEncodableValue::of(InstalledVpnApp{"a", "b"});
  // All four are null and the key is the one reported, which shows it is checked first.
  EXPECT_EQ(send(corvel::contract::op::kStart, EncodableList{nullptr, nullptr, nullptr, nullptr}),
            argumentError("connection_key_arg unexpectedly null."));
  EXPECT_EQ(send(corvel::contract::op::kStart, EncodableList{"k", nullptr, "c", nullptr}),
            argumentError("server_name_arg unexpectedly null."));
  EXPECT_EQ(send(corvel::contract::op::kStart, EncodableList{"k", "n", nullptr, nullptr}),
            argumentError("config_arg unexpectedly null."));
  // In turn: one argument short, a wrong custom type, a number for the server name, and no list at
  // all.
  for (const EncodableValue& request :
       {EncodableValue(EncodableList{"k", "n", "c"}), EncodableValue(EncodableList{"k", "n", "c", app}),
        EncodableValue(EncodableList{"k", std::int64_t{5}, "c", nullptr}), EncodableValue("not a list")}) {
    const auto reply = send(corvel::contract::op::kStart, request);
    const auto& list = reply.as<EncodableList>();
    // Stops here on a wrong length, because the next lines index into the list. The error wording
    // is left open; it only has to be present.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[0].as<QString>().isEmpty());
    EXPECT_EQ(list[1], EncodableValue("Error"));
  }
  EXPECT_TRUE(manager_.calls.empty());
}

TEST_F(HostApiDispatchTest, StartReachesTheManagerAndItsErrorsPassThrough) {
  const AndroidPerAppSplitConfig perApp{corvel::contract::AndroidPerAppMode::allowSelectedRivu, {"x"}, {}};
  EXPECT_EQ(send(corvel::contract::op::kStart, EncodableList{"managed:1", "Oslo", "cfg", CustomEncodableValue::of(perApp)}),
            EncodableValue(EncodableList{nullptr}));
  manager_.startError = ManagerError{"vpn_already_active", "VPN is already active. Disconnect it first."};
  EXPECT_EQ(send(corvel::contract::op::kStart, EncodableList{"local:2", "Home", "cfg", nullptr}),
            EncodableValue(EncodableList{"vpn_already_active", "VPN is already active. Disconnect it first.", nullptr}));
  manager_.throwOnStart = true;
  // startError is still set, but the throw comes first. The exception becomes an error reply, so
  // the caller is not left waiting.
  EXPECT_EQ(send(corvel::contract::op::kStart, EncodableList{"local:2", "Home", "cfg", nullptr}),
            argumentError("thread creation failed"));
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"start managed:1|Oslo|cfg|perApp", "start local:2|Home|cfg",
                                                      "start local:2|Home|cfg"}));
}

TEST_F(HostApiDispatchTest, UpdateConfigurationTakesOnlyTextsAsTexts) {
  EXPECT_EQ(send(corvel::contract::op::kUpdateConfiguration, EncodableList{nullptr, nullptr, nullptr}),
            EncodableValue(EncodableList{nullptr}));
  // A number in the name's place counts as absent, so the manager gets only cfg; start refuses the
  // same mistake.
  EXPECT_EQ(send(corvel::contract::op::kUpdateConfiguration, EncodableList{std::int64_t{1}, "cfg", nullptr}),
            EncodableValue(EncodableList{nullptr}));
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"update -|-", "update -|cfg"}));
}

TEST_F(HostApiDispatchTest, ResultsOnTheWire) {
  manager_.state = VpnManagerState::connected;
  // [custom 130 int32 2]
  EXPECT_EQ(sendBytes(corvel::contract::op::kGetCurrentState, {}), QByteArray::fromHex("0c01820302000000"));
  manager_.state = VpnManagerState::disconnected;
  // [custom 138 [custom 130 int32 0, six nulls]]
  EXPECT_EQ(sendBytes(corvel::contract::op::kGetCurrentConnection, {}),
            QByteArray::fromHex("0c018a0c07820300000000000000000000"));
  // The outer list is the reply wrapper with one result in it; the inner, empty list is that
  // result.
  EXPECT_EQ(send(corvel::contract::op::kListLaunchableRivu, nullptr), EncodableValue(EncodableList{EncodableList{}}));
  EXPECT_EQ(send(corvel::contract::op::kStop, nullptr), EncodableValue(EncodableList{nullptr}));
  EXPECT_EQ(send(corvel::contract::op::kClearPersistentState, nullptr), EncodableValue(EncodableList{nullptr}));
}

TEST_F(HostApiDispatchTest, UndecodableRequestGetsAnEmptyReplyAndReachesNoHandler) {
  // Type 134 whose payload is a text, not a field list.
  EXPECT_TRUE(sendBytes(corvel::contract::op::kStart, QByteArray::fromHex("0c04070161070162070163860178")).isEmpty());
  // An enum index beyond the enum.
  EXPECT_TRUE(sendBytes(corvel::contract::op::kStart, QByteArray::fromHex("0c0407016107016207016386" "0c03" "8104" "0900000000000000" "0c00" "0c00")).isEmpty());
  // Decoding fails before any argument check, so the reply is empty instead of an error list.
  EXPECT_TRUE(manager_.calls.empty());
}

TEST_F(HostApiDispatchTest, UnbindingLeavesChannelsUnanswered) {
  // The fixture's destructor unbinds again, so a second unbind has to be harmless.
  binding_.unbind(pair_.platform().weak());
  EXPECT_TRUE(sendBytes(corvel::contract::op::kGetCurrentState, {}).isEmpty());
}

TEST(HostApiCodecTest, ReadsIndexesOfEitherWidthAndWritesThirtyTwoBits) {
  const auto& codec = HostApiCodecSerializer::instance();
  // AndroidPerAppSplitConfig as the application writes it: 64-bit index, text lists.
  const QByteArray appBytes = QByteArray::fromHex("860c03" "81040100000000000000" "0c010701" "78" "0c00");
  const auto value = codec.decodeMessage(appBytes);
  const auto* config = value.as<CustomEncodableValue>().get<AndroidPerAppSplitConfig>();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->mode, corvel::contract::AndroidPerAppMode::allowSelectedRivu);
  EXPECT_EQ(config->allowedPackages, (EncodableList{"x"}));
  // The decoded value keeps no record of the width it was read with: the 64-bit index goes out in
  // 32 bits, while the lists are unchanged.
  EXPECT_EQ(codec.encodeMessage(value), QByteArray::fromHex("860c03" "810301000000" "0c010701" "78" "0c00"));

  // A snapshot's errorCode only in the 64-bit form.
  VpnConnectionSnapshot snapshot{VpnManagerState::connecting, "k", std::nullopt, std::nullopt, std::nullopt, 7, true};
  const QByteArray snapshotBytes = codec.encodeMessage(CustomEncodableValue::of(snapshot));
  EXPECT_EQ(*codec.decodeMessage(snapshotBytes).as<CustomEncodableValue>().get<VpnConnectionSnapshot>(), snapshot);
  // Seven fields, as the decoder expects, with only the sixth, the error code, in the wrong width.
  const EncodableList withInt32{CustomEncodableValue::of(VpnManagerState::connecting), nullptr, nullptr, nullptr,
                                nullptr, std::int32_t{7}, nullptr};
  EXPECT_THROW(snapshotFromList(withInt32), HostApiTypeError);
  // One field instead of seven is refused as well; missing trailing fields are not taken as null.
  EXPECT_THROW(snapshotFromList(EncodableList{CustomEncodableValue::of(VpnManagerState::connecting)}), HostApiTypeError);
}

}  // namespace
}  // namespace tovrin::corvel_native
