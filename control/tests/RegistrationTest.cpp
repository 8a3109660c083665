// SPDX-License-Identifier: MIT
// The layout reader finds the control by its class name in a program that
// names the class nowhere else: the registration must survive linking.

#include <gtest/gtest.h>

#include <memory>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"
#include "testing/RecordingControl.h"

namespace {

TEST(QuorvaneSRRegistration, LayoutsFindTheClassByName) {
  static int argc = 1;
  static char name[] = "quorvane_control_registration_test";
  static char* argv[] = {name, nullptr};
  TApplication app(argc, argv);
  app.Initialize();
  recording::Registration registration;

  const TComponentFactory factory = FindComponentFactory("TQuorvaneSR");
  ASSERT_TRUE(factory) << "TQuorvaneSR is not registered";
  std::unique_ptr<TComponent> component(factory(nullptr));
  EXPECT_EQ(component->ClassName(), "TQuorvaneSR");
  EXPECT_EQ(registration.GetRecorder().InstanceCount(), 1);  // the object is made with the control
}

}  // namespace
