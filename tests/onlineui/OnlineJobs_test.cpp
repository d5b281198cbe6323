// The background jobs of the online windows: a job that breaks off with an
// exception still reaches its window.
#include "online/browser/OnlineJobs.h"

#include <gtest/gtest.h>

#include <QObject>

#include <new>
#include <stdexcept>
#include <string>

#include "tests/common/QtTestApp.h"

namespace cx {
namespace {

using testing_qt::App;
using testing_qt::RunEventsUntil;

TEST(OnlineJobs, AJobThatThrowsHandsItsFailureToTheWindow)
{
    // A Qt application must exist for PostToWindow and for RunEventsUntil to have an event loop to
    // run.
    App();
    struct Case
    {
        std::function<void()> fail;
        std::string told;
    } cases[] = {
        {[] { throw std::runtime_error("The index broke off"); }, "The index broke off"},
        {[] { throw std::bad_alloc(); }, "Out of memory"},
        {[] { throw 42; }, "Unknown error"},
    };
    for (const Case& c : cases) {
        QObject window;
        std::string told;
        bool finished = false;
        TOnlineJobs jobs;
        // The failure callback gets what() for a std::exception, "Out of memory" for
        // std::bad_alloc and "Unknown error" for anything else thrown; it posts the text to the
        // window, so told only changes while the events are run.
        jobs.Start([&c](TOnlineJob&) { c.fail(); },
                   [&](const std::string& error) { PostToWindow(&window, [&, error] { told = error; }); });
        // This waits up to 60000 ms of event processing for the posted failure to arrive.
        ASSERT_TRUE(RunEventsUntil([&] { return !told.empty(); }, 60000)) << c.told;
        EXPECT_EQ(told, c.told);
        jobs.CancelAll();
        EXPECT_FALSE(jobs.Running());
        // a job that ends well reports no failure
        jobs.Start([&](TOnlineJob&) { PostToWindow(&window, [&] { finished = true; }); },
                   [&](const std::string& error) {
                       PostToWindow(&window, [&, error] { told = "again " + error; });
                   });
        ASSERT_TRUE(RunEventsUntil([&] { return finished; }, 60000));
        jobs.CancelAll();
        // Events run for 20 ms so that a stray failure post from the job that ended well would
        // land; told keeping the first case's text shows that none came.
        RunEventsUntil([] { return false; }, 20);
        EXPECT_EQ(told, c.told);
    }
}

} // namespace
} // namespace cx
