#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/AppDelegate.h"
#include "support/fake_payment_service.h"

namespace {

std::vector<std::string>* calls = nullptr;

class RecordingLinking : public LinkingManager::Fake {
 public:
  bool openURL(UIApplication&, const std::shared_ptr<const NSURL>& url, const OpenURLOptions& options) override {
    calls->push_back("linking open " + url->absoluteString() + " options " + std::to_string(options.size()));
    return answer;
  }
  bool continueUserActivity(UIApplication&, const std::shared_ptr<NSUserActivity>& activity,
                            const RestorationHandler& handler) override {
    calls->push_back("linking continue " + activity->activityType);
    handler(std::vector<std::shared_ptr<UIUserActivityRestoring>>{});  // an empty list, not none
    return answer;
  }
  bool answer = false;
};

class RecordingSubscriber : public BaseAppDelegateSubscriber {
 public:
  bool respondsToSelector(AppDelegateSelector s) const override {
    return handlesEvents && (s == AppDelegateSelector::openURL || s == AppDelegateSelector::continueUserActivity);
  }
  bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>& url,
                                   const OpenURLOptions& options) override {
    calls->push_back("subscriber open " + url->absoluteString() + " options " + std::to_string(options.size()));
    return answer;
  }
  bool application_continueUserActivity_restorationHandler(UIApplication&, const std::shared_ptr<NSUserActivity>& activity,
                                                           RestorationHandler handler) override {
    calls->push_back("subscriber continue " + activity->activityType);
    handler(std::nullopt);
    return answer;
  }
  bool answer = false;
  bool handlesEvents = true;
};

class UrlRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = &calls_;
    LinkingManager::setFakeForTesting(linking_);
    AppDelegateSubscriberManager::setSubscribersForTesting({subscriber_});
    PaymentService::setDefaultService(service_);
  }
  void TearDown() override {
    PaymentService::setDefaultService(nullptr);
    AppDelegateSubscriberManager::restoreForTesting();
    LinkingManager::setFakeForTesting(nullptr);
    calls = nullptr;
  }
  bool open(const std::string& text, const OpenURLOptions& options = {}) {
    auto url = NSURL::URLWithString(text);
    EXPECT_NE(url, nullptr) << text;
    return delegate_.application_openURL_options(*UIApplication::sharedApplication(), url, options);
  }

  std::vector<std::string> calls_;
  std::shared_ptr<RecordingLinking> linking_ = std::make_shared<RecordingLinking>();
  std::shared_ptr<RecordingSubscriber> subscriber_ = std::make_shared<RecordingSubscriber>();
  std::shared_ptr<FakePaymentService> service_ = std::make_shared<FakePaymentService>();
  AppDelegate delegate_;
};

TEST_F(UrlRoutingTest, APaymentResultURLGoesWholeToThePaymentServiceOnly) {
  const std::string text = "paymenthost://safepay/?ResultStatus=9000&memo=%E6%88%90#frag";
  EXPECT_TRUE(open(text, Dictionary{{Value("UIApplicationOpenURLOptionsSourceApplicationKey"), Value("x")}}));
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation, "processPaymentResult");
  EXPECT_EQ(requests[0].text, text);
  EXPECT_TRUE(calls_.empty());
  // The standby callback ignores whatever it is given.
  requests[0].callback(Dictionary{{Value("resultStatus"), Value("9000")}});
  requests[0].callback(Dictionary{});
  requests[0].callback(std::nullopt);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(UrlRoutingTest, OnlyTheHostIsExamined) {
  for (const char* text : {"x://safepay", "otherapp://user:secret@safepay:8080/p/q?r=1#s", "https://safepay/",
                           "paymenthost://%73afepay/?x=1"}) {
    EXPECT_TRUE(open(text)) << text;
  }
  EXPECT_EQ(service_->count(), 4u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(UrlRoutingTest, APaymentResultURLWithoutADefaultServiceIsHandledAndDropped) {
  PaymentService::setDefaultService(nullptr);
  EXPECT_TRUE(open("paymenthost://safepay/?x=1"));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(UrlRoutingTest, OnlyTheExactHostSafepayIsAPaymentResult) {
  for (const char* text : {"paymenthost://SafePay/x", "paymenthost://safepay.example.com/x",
                           "paymenthost://my-safepay/x", "paymenthost:safepay", "paymenthost:///safepay",
                           "https://example.com/safepay"}) {
    calls_.clear();
    EXPECT_FALSE(open(text)) << text;
    EXPECT_EQ(calls_.size(), 2u) << text;
    EXPECT_EQ(calls_.front(), std::string("subscriber open ") + text + " options 0");
  }
  EXPECT_EQ(service_->count(), 0u);
}

TEST_F(UrlRoutingTest, OtherURLsGoToTheSubscribersThenTheLinkingManager) {
  struct Case {
    const char* name;
    bool subscriberHandles;
    bool subscriberAnswer;
    bool linkingAnswer;
    bool expected;
    size_t calls;
  };
  const Case cases[] = {
      {"subscriber takes it", true, true, false, true, 1},
      {"linking manager answers true", true, false, true, true, 2},
      {"both false", true, false, false, false, 2},
      {"no subscriber handles URLs", false, false, true, true, 1},
  };
  for (const Case& c : cases) {
    calls_.clear();
    subscriber_->handlesEvents = c.subscriberHandles;
    subscriber_->answer = c.subscriberAnswer;
    linking_->answer = c.linkingAnswer;
    EXPECT_EQ(open("paymenthost://orders/42?tab=1", Dictionary{}), c.expected) << c.name;
    EXPECT_EQ(calls_.size(), c.calls) << c.name;
    EXPECT_EQ(calls_.back().find("options 0"), calls_.back().size() - 9) << c.name;  // an empty map stays empty
  }
}

TEST_F(UrlRoutingTest, TheSameURLAndOptionsReachSubscribersAndLinkingManager) {
  struct Capture : LinkingManager::Fake {
    bool openURL(UIApplication&, const std::shared_ptr<const NSURL>& url, const OpenURLOptions& options) override {
      this->url = url;
      this->options = options;
      return true;
    }
    bool continueUserActivity(UIApplication&, const std::shared_ptr<NSUserActivity>&, const RestorationHandler&) override {
      return false;
    }
    std::shared_ptr<const NSURL> url;
    OpenURLOptions options;
  };
  struct CaptureSubscriber : BaseAppDelegateSubscriber {
    bool respondsToSelector(AppDelegateSelector s) const override { return s == AppDelegateSelector::openURL; }
    bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>& url,
                                     const OpenURLOptions& options) override {
      this->url = url;
      this->options = options;
      return false;
    }
    std::shared_ptr<const NSURL> url;
    OpenURLOptions options;
  };
  auto capture = std::make_shared<Capture>();
  auto subscriber = std::make_shared<CaptureSubscriber>();
  LinkingManager::setFakeForTesting(capture);
  AppDelegateSubscriberManager::setSubscribersForTesting({subscriber});
  OpenURLOptions options{{Value("UIApplicationOpenURLOptionsSourceApplicationKey"), Value("com.example.browser")},
                         {Value("UIApplicationOpenURLOptionsOpenInPlaceKey"), Value(false)},
                         {Value("annotation"), Value(Dictionary{{Value("k"), Value(Array{Value(1)})}})}};
  auto url = NSURL::URLWithString("PaymentHost://Orders/42?Tab=1");
  EXPECT_TRUE(delegate_.application_openURL_options(*UIApplication::sharedApplication(), url, options));
  EXPECT_EQ(subscriber->url, url);
  EXPECT_EQ(capture->url, url);
  EXPECT_EQ(subscriber->options, options);
  EXPECT_EQ(capture->options, options);
}

TEST_F(UrlRoutingTest, EveryActivityReachesBothAndEitherAnswerCounts) {
  struct Case {
    bool linking;
    bool subscriber;
    bool expected;
  };
  for (const Case& c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false},
                        Case{true, true, true}}) {
    calls_.clear();
    linking_->answer = c.linking;
    subscriber_->answer = c.subscriber;
    std::vector<std::string> restored;
    auto activity = std::make_shared<NSUserActivity>("com.example.handoff");
    RestorationHandler handler = [&](RestorableObjects objects) {
      restored.push_back(objects ? std::to_string(objects->size()) : "none");
    };
    EXPECT_EQ(delegate_.application_continueUserActivity_restorationHandler(*UIApplication::sharedApplication(),
                                                                             activity, handler),
              c.expected);
    EXPECT_EQ(calls_, (std::vector<std::string>{"linking continue com.example.handoff",
                                                "subscriber continue com.example.handoff"}));
    // The same handler went to both; each call forwarded once, with what was given.
    EXPECT_EQ(restored, (std::vector<std::string>{"0", "none"}));
  }
}

TEST(RestorationHandlerWrapper, ForwardsObjectsInOrderAndOutlivesTheCall) {
  struct Keeper : LinkingManager::Fake {
    bool openURL(UIApplication&, const std::shared_ptr<const NSURL>&, const OpenURLOptions&) override { return false; }
    bool continueUserActivity(UIApplication&, const std::shared_ptr<NSUserActivity>&,
                              const RestorationHandler& handler) override {
      kept = handler;
      return true;
    }
    RestorationHandler kept;
  };
  auto keeper = std::make_shared<Keeper>();
  LinkingManager::setFakeForTesting(keeper);
  AppDelegateSubscriberManager::setSubscribersForTesting({});
  std::vector<std::shared_ptr<NSObject>> received;
  {
    AppDelegate delegate;
    delegate.application_continueUserActivity_restorationHandler(
        *UIApplication::sharedApplication(), std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb),
        [&](RestorableObjects objects) { received = objects.value_or(std::vector<std::shared_ptr<NSObject>>{}); });
  }
  auto a = std::make_shared<UIView>();
  auto b = std::make_shared<UIViewController>();
  std::thread([&] { keeper->kept(RestorableObjects{{a, b}}); }).join();
  EXPECT_EQ(received, (std::vector<std::shared_ptr<NSObject>>{a, b}));
  LinkingManager::setFakeForTesting(nullptr);
  AppDelegateSubscriberManager::restoreForTesting();
}

}  // namespace
