// Test main of the dialog tests: the toolkit and an application object whose
// message boxes are recorded instead of shown.
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/testing.h"
#include "tests/ui_test_app.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  afx_test::InitToolkit(argc, argv);
  UiTestApp app;
  app.InitInstance();
  return RUN_ALL_TESTS();
}
