#pragma once
// A test's own document. No document is reached by a process-wide name: a
// test makes its document here and hands it on by call, as the program's
// start does with the one it shows.
//
//   class Fixture : public test_support::TDocumentTest { ... };  // `doc`
//   TEST(Suite, Name)
//   {
//       const auto testDocument = test_support::MakeTestDocument();
//       TDocument& doc = *testDocument;
//       ...
//   }
//
// A test that needs two steps on one document (a reset, a second model, a
// slave and a master in one process) passes the one document to both.

#include <gtest/gtest.h>

#include <memory>

#include "control/Document.h"
#include "runstate/PassControl.h"
#include "scene/Document.h"
#include "scene/ProcessState.h"
#include "tests/common/SteadyMachine.h"

namespace cx::test_support {

// Made as the program's start makes the one it shows: with its render
// session, its ray-kernel scene the one the readers free, connected to the
// process's ports until it goes.
inline std::unique_ptr<TDocument> MakeTestDocument()
{
    SteadyMemoryLoad();
    return MakeShownDocument();
}

// The process's start values (the document's with them), but for the steady
// machine a test sees: as a test would find the process alone, whatever the
// tests before it in the process left.
inline bool StartAfresh(TDocument& doc, TPassControl& control)
{
    ResetProcessState(doc, control);
    SteadyMemoryLoad();
    return true;
}

// The fixture of a test on one document, `doc`: made before the fixture's
// own members (a TProcessStateScope given it) and gone after them. TBase is
// the GoogleTest base (::testing::TestWithParam<T> for a parameterised one).
// The test starts afresh (StartAfresh).
template <class TBase = ::testing::Test> class TDocumentTestOf : public TBase
{
  protected:
    const std::unique_ptr<TDocument> testDocument_ = MakeTestDocument();
    TDocument& doc = *testDocument_;

  private:
    const bool started_ = StartAfresh(doc, doc.Session().Control);
};
using TDocumentTest = TDocumentTestOf<>;

// The same for the test programs of the scene library alone (no render
// session): a plain document, and a pass control for the reset.
template <class TBase = ::testing::Test> class TSceneDocumentTestOf : public TBase
{
  protected:
    TDocument doc;

  private:
    TPassControl startControl_;
    const bool started_ = StartAfresh(doc, startControl_);
};
using TSceneDocumentTest = TSceneDocumentTestOf<>;

} // namespace cx::test_support
