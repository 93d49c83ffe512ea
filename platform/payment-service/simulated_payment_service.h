// The simulated payment SDK, as the operating-system stand-in sets it up for a run.
#pragma once

#include "platform/simulator/simulator.h"

// Makes the simulated service the SDK's default service, answering as `scenario` says; with
// `available: false` the SDK has no default service. The service's timer thread stops at the end of
// the run (sim::atShutdown). Called once per run, before the launch.
void installSimulatedPaymentService(const sim::PaymentServiceScenario& scenario);
