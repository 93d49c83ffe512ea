// The framework's modules as JavaScript sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/js_harness.h"

namespace {

class NamedModule : public Module {
 public:
  NamedModule(const std::shared_ptr<AppContext>& context, std::string answer)
      : Module(context), answer_(std::move(answer)) {}
  ModuleDefinition definition() override {
    auto self = this->self<NamedModule>();
    return ModuleDefinition(Name("Named"), Events("onPing"),
                            Function("which", [self]() { return self->answer_; }),
                            Function("ping", [self](Value body) { self->sendEvent("onPing", std::move(body)); }));
  }

 private:
  std::string answer_;
};

TEST(ModulesJs, ALaterRegistrationUnderATakenNameReplacesTheEarlierOne) {
  JsHarness js;
  js.registerModule("Named", std::make_shared<NamedModule>(js.context(), "first"));
  js.registerModule("Other", std::make_shared<NamedModule>(js.context(), "other"));
  js.registerModule("Named", std::make_shared<NamedModule>(js.context(), "second"));
  js.evaluate(R"(
    const probe = host.module("Probe");
    probe.report(host.moduleNames());
    probe.report(host.module("Named").which());
  )");
  auto reports = js.waitForReports(2);
  ASSERT_EQ(reports.size(), 2u);
  // "Named" keeps its earlier place ahead of "Other", although the replacing call came after
  // "Other" was registered, and the name is listed once.
  EXPECT_EQ(reports[0], Value(Array{Value("Probe"), Value("Named"), Value("Other")}));
  EXPECT_EQ(reports[1], Value("second"));
  // Taking a name twice must not count as a fatal error, so no exit may have been requested.
  EXPECT_FALSE(sim::exitRequested().has_value());
}

TEST(ModulesJs, EventsKeepTheirShapeAndStopAfterRemove) {
  JsHarness js;
  js.registerModule("Named", std::make_shared<NamedModule>(js.context(), "x"));
  js.evaluate(R"(
    const probe = host.module("Probe");
    const named = host.module("Named");
    // Events are delivered after the current JavaScript task, so the listener removes itself.
    const subscription = named.addListener("onPing", (body) => {
      probe.report(body);
      subscription.remove();
      named.ping("after remove");
      setTimeout(() => probe.report("end"), 20);
    });
    named.ping({ n: 1, f: 2.5, s: "t", z: null, list: [1, [2]], nested: { k: true } });
  )");
  // A listener that outlived remove() would report "after remove" ahead of "end", because the
  // timer leaves that second event 20 ms to arrive. The second report would then differ.
  auto reports = js.waitForReports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], Value(Dictionary{{Value("n"), Value(1)},
                                         {Value("f"), Value(2.5)},
                                         {Value("s"), Value("t")},
                                         {Value("z"), Value()},
                                         {Value("list"), Value(Array{Value(1), Value(Array{Value(2)})})},
                                         {Value("nested"), Value(Dictionary{{Value("k"), Value(true)}})}}));
  EXPECT_EQ(reports[1], Value("end"));
}

TEST(ModulesJs, EventsOfAModuleWhoseContextIsGoneAreDropped) {
  JsHarness js;
  // The module gets a context of its own, apart from the harness's, so the test can end that one
  // while the JavaScript side keeps running.
  auto ownContext = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  auto orphan = std::make_shared<NamedModule>(ownContext, "orphan");
  js.registerModule("Named", orphan);
  // The context goes before the script runs. `orphan` still holds the module, so addListener and
  // ping can be called and just the event has nowhere to go.
  ownContext.reset();
  js.evaluate(R"(
    const probe = host.module("Probe");
    host.module("Named").addListener("onPing", (body) => probe.report(body));
    host.module("Named").ping("lost");
    setTimeout(() => probe.report("end"), 50);
  )");
  auto reports = js.waitForReports(1);
  // Comparing the whole list makes a delivered "lost" fail the test: it would have had 50 ms to
  // arrive before "end".
  EXPECT_EQ(reports, std::vector<Value>{Value("end")});
}

}  // namespace
