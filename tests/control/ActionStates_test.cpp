#include "control/ActionStates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/CameraAnimation.h"
#include "control/HeadlessWindow.h"
#include "control/MainWindowCore.h"
#include "control/VideoExport.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Ports.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// The Boolean rows in table order as a string of 0 and 1, in groups: rows
// 1-5, 7-10, 11-15, 16-20, 21-25, then 26 (two buttons) and "Pause", then
// record, stop and save of the animation, then "Load settings from...",
// "Use OpenGL", the model units and "Network Settings...".
std::string Bits(const TActionStates& s)
{
    std::string out;
    int n = 0;
    for (const TActionStateRow& r : ActionStateRows()) {
        if (n == 5 || n == 9 || n == 14 || n == 19 || n == 24 || n == 27 || n == 30) out += ' ';
        out += (s.*(r.state)) ? '1' : '0';
        ++n;
    }
    return out;
}

TActionInputs LoadedIdle()
{
    TActionInputs in;
    in.hasModel = true;
    in.passCount = 3;
    in.materialChanged = true;
    in.cameraHistoryIndex = 1;
    in.cameraHistoryTop = 2;
    in.sceneCount = 2;
    in.modelFileName = true;
    in.fileOriginExists = true;
    in.settingsFileName = true;
    in.useOpenGL = true;
    in.animFrameCount = 10; // the path through the two views
    return in;
}

// Each scenario's expected states worked out from the rules by hand:
// Busy = idle timer or draw threads (or the user's pause), Idle = no worker
// task, Free = no video export and no camera path playing, Model = faces.
TEST(ActionStates, EveryRowInEveryRunState)
{
    struct Case
    {
        const char* name;
        TActionInputs in;
        const char* bits;
        int32_t stopButton;
    };
    std::vector<Case> cases;
    cases.push_back({"empty start", TActionInputs{}, "00100 0010 00000 00000 11000 000 000 1111", 0});
    cases.push_back({"model loaded, idle", LoadedIdle(), "01100 1111 11111 11111 11111 110 101 1111", 0});
    TActionInputs rendering = LoadedIdle();
    rendering.idleTimer = true;
    rendering.drawThreadsRunning = 4;
    cases.push_back({"rendering", rendering, "10010 1111 11111 00111 11001 001 100 1111", 1});
    TActionInputs stopping = rendering;
    stopping.stopRequested = true;
    cases.push_back({"stop pressed", stopping, "00001 1111 11111 00111 11001 000 100 1111", 2});
    TActionInputs aborting = stopping;
    aborting.abortRequested = true;
    cases.push_back({"force stop pressed", aborting, "00000 1111 11111 00111 11001 000 100 1111", 0});
    TActionInputs loading;
    loading.currentTask = wkLoadObj;
    loading.modelFileName = true;
    loading.settingsFileName = true;
    loading.useOpenGL = true;
    cases.push_back({"loading a model", loading, "00110 0000 00000 01000 00001 000 000 0001", 1});
    TActionInputs building = loading;
    building.currentTask = wkBuildKDTree;
    cases.push_back(
        {"building the ray-kernel scene", building, "00110 0000 00000 01000 00001 000 000 0001", 1});
    TActionInputs grass = LoadedIdle();
    grass.currentTask = wkBuildGrass;
    cases.push_back({"growing grass", grass, "00110 1001 00000 11100 00001 000 000 0001", 1});
    TActionInputs ready = LoadedIdle();
    ready.currentTask = wkReady;
    // (Stop ends any task after its step)
    cases.push_back({"another worker step", ready, "00110 1001 00000 11100 00001 000 000 0001", 1});
    TActionInputs video = LoadedIdle();
    video.videoExportRunning = true;
    cases.push_back({"video export", video, "00110 1010 00000 00100 00001 000 010 1011", 1});
    TActionInputs playing = LoadedIdle();
    playing.holdPreviewRedraw = true;
    playing.cameraPathRunning = true;
    cases.push_back({"camera path playing", playing, "00110 1010 00000 00100 00001 000 010 1011", 1});
    TActionInputs recording;
    recording.cameraPathRunning = true;
    cases.push_back(
        {"camera path recorded without a model", recording, "00100 0010 00000 00001 11000 000 010 1111", 0});
    TActionInputs paused = LoadedIdle();
    paused.userPaused = true;
    // Render goes on with the render; the camera stays where the render left
    // it (no history step, no zoom, no drop, no saved view, no drag, no
    // recording) until Pause is pressed again or Stop ends the render
    cases.push_back({"paused by the user", paused, "01010 1111 00000 00110 11001 001 000 1111", 1});
    TActionInputs historyTop = LoadedIdle();
    historyTop.cameraHistoryIndex = 2;
    cases.push_back(
        {"history at its last entry", historyTop, "01100 1111 10111 11111 11111 110 101 1111", 0});
    TActionInputs historyStart = LoadedIdle();
    historyStart.cameraHistoryIndex = 0;
    historyStart.cameraHistoryTop = 0;
    cases.push_back({"history of one entry", historyStart, "01100 1111 00111 11111 11111 110 101 1111", 0});
    TActionInputs oneView = LoadedIdle();
    oneView.sceneCount = 1;
    oneView.animFrameCount = 0; // one view makes no path
    cases.push_back(
        {"one saved view: no path to play", oneView, "01100 1111 11111 11111 11011 000 100 1111", 0});
    // a recorded path plays without saved views
    TActionInputs recorded = LoadedIdle();
    recorded.sceneCount = 0;
    recorded.animFrameCount = 50;
    cases.push_back(
        {"a recorded path, no saved views", recorded, "01100 1111 11110 11111 11111 110 101 1111", 0});
    TActionInputs noFiles = LoadedIdle();
    noFiles.passCount = 0;
    noFiles.materialChanged = false;
    noFiles.fileOriginExists = false;
    noFiles.settingsFileName = false;
    noFiles.useOpenGL = false;
    cases.push_back({"nothing rendered, no files", noFiles, "01100 0110 11111 01001 11110 110 101 1111", 0});

    for (const Case& c : cases) {
        const TActionStates s = ComputeActionStates(c.in);
        EXPECT_EQ(Bits(s), c.bits) << c.name;
        EXPECT_EQ(s.stopButton, c.stopButton) << c.name;
        EXPECT_EQ(s.acPauseChecked, c.in.userPaused) << c.name;
    }
}

// Every refusal names a way on that the states holding allow, in the words
// it is known by: over every set of states (those that cannot hold together
// too), every command the table refuses. A paused render once said "press
// Stop" to Render, and Ctrl+S said "press Render" while Render was refused:
// each pointed at the other.
TEST(ActionStates, EveryRefusalNamesAWayTheStatesAllow)
{
    for (uint32_t modes = 1; modes < (1u << RunModeCount); ++modes)
        for (int32_t c = 0; c < CommandCount; ++c) {
            const TCommandRule r = CommandRuleIn(TCommand(c), modes);
            if (r.Verdict != TVerdict::Refused) continue;
            std::string states;
            for (int32_t m = 0; m < RunModeCount; ++m)
                if (modes & (1u << m)) states += std::string(RunModeName(TRunMode(m))) + ", ";
            SCOPED_TRACE(std::string(CommandName(TCommand(c))) + " when " + states + ": " + r.Text);
            EXPECT_NE(r.Remedy, TRemedy::None);
            EXPECT_NE(r.Remedy, TRemedy::Wait);
            EXPECT_TRUE(RemedyAllowedIn(r.Remedy, modes)) << RemedyLabel(r.Remedy);
            EXPECT_NE(r.Text.find(RemedyLabel(r.Remedy)), std::string::npos) << RemedyLabel(r.Remedy);
        }
    // the words of the states that named each other
    const uint32_t paused = 1u << uint32_t(TRunMode::Paused);
    EXPECT_EQ(VerdictIn(TCommand::Render, paused), TVerdict::Enabled);
    EXPECT_EQ(CommandRuleIn(TCommand::Navigate, paused).Remedy, TRemedy::Pause);
    EXPECT_EQ(CommandRuleIn(TCommand::RecordAnimation, paused).Remedy, TRemedy::Pause);
}

// The inputs of a set of states (on top of `base`), as the program has them
// there.
TActionInputs InputsIn(uint32_t modes, TActionInputs in)
{
    auto holds = [modes](TRunMode m) { return (modes & (1u << uint32_t(m))) != 0; };
    if (holds(TRunMode::Rendering)) {
        in.idleTimer = true;
        in.continueRendering = true;
    }
    in.userPaused = holds(TRunMode::Paused);
    in.videoExportRunning = holds(TRunMode::ExportingVideo);
    in.holdPreviewRedraw = holds(TRunMode::PlayingPath);
    in.cameraPathRunning = in.cameraPathRunning || holds(TRunMode::RecordingPath) || in.holdPreviewRedraw;
    if (holds(TRunMode::Loading)) in.currentTask = wkLoadObj;
    in.networkSlave = holds(TRunMode::NetworkSlave);
    in.questionOpen = holds(TRunMode::QuestionOpen);
    return in;
}

// The controls say the same: over every set of states, and what the
// controls need besides (a model, a picture, a history, saved views, a path,
// a stop pressed, a pass drawing), each disabled control's reason goes on
// to a way on whose own control is enabled in that very state (or the open
// question, or the render ending by itself after Force Stop), named in its
// words.
TEST(ActionStates, EveryDisabledControlNamesAnEnabledWayOn)
{
    std::vector<std::pair<const char*, TActionInputs>> bases;
    bases.push_back({"no model", TActionInputs{}});
    bases.push_back({"a model", LoadedIdle()});
    TActionInputs bare = LoadedIdle();
    bare.passCount = 0;
    bare.cameraHistoryIndex = bare.cameraHistoryTop = 0;
    bare.sceneCount = 0;
    bare.animFrameCount = 0;
    bare.materialChanged = false;
    bare.fileOriginExists = false;
    bare.settingsFileName = false;
    bare.useOpenGL = false;
    bases.push_back({"a model, nothing else", bare});
    TActionInputs stop = LoadedIdle();
    stop.stopRequested = true;
    bases.push_back({"Stop pressed", stop});
    TActionInputs abort = stop;
    abort.abortRequested = true;
    bases.push_back({"Force Stop pressed", abort});
    TActionInputs drawing = bare;
    drawing.drawThreadsRunning = 2; // a pass that shows a change
    bases.push_back({"a pass drawing a change", drawing});
    for (const auto& [baseName, base] : bases)
        for (uint32_t modes = 0; modes < (1u << RunModeCount); ++modes) {
            const TActionInputs in = InputsIn(modes, base);
            const TActionStates s = ComputeActionStates(in);
            for (const TActionStateRow& row : ActionStateRows()) {
                if (row.command == TCommand::Count || ActionStateOf(s, row.control)) continue;
                const std::string why = s.WhyDisabled(row.control);
                const TRemedy way = s.RemedyOf(row.control);
                SCOPED_TRACE(std::string(row.control) + ", " + baseName + ", states " +
                             std::to_string(modes) + ": " + why);
                ASSERT_FALSE(why.empty());
                EXPECT_NE(why.find(RemedyLabel(way)), std::string::npos) << RemedyLabel(way);
                switch (way) {
                case TRemedy::None:
                    ADD_FAILURE() << "no way on";
                    break;
                case TRemedy::Answer:
                    EXPECT_TRUE(in.questionOpen);
                    break;
                case TRemedy::Wait:
                    EXPECT_TRUE(in.abortRequested);
                    break;
                default:
                    EXPECT_TRUE(ActionStateOf(s, RemedyControl(way))) << RemedyControl(way);
                    break;
                }
            }
        }
}

// Puts the program into one state, as the program itself would be in it.
void EnterRunMode(TDocument& doc, TRunMode mode, bool on)
{
    switch (mode) {
    case TRunMode::Rendering:
        RunState.ContinueRendering = on;
        MainWindow().SetIdleTimerEnabled(on);
        break;
    case TRunMode::Paused:
        UserPaused = on;
        RunState.PauseDepth = on ? 1 : 0;
        break;
    case TRunMode::ExportingVideo:
        MainState.VideoExportRunning = on;
        break;
    case TRunMode::PlayingPath:
        doc.State.HoldPreviewRedraw = on;
        break;
    case TRunMode::RecordingPath:
        MainState.CameraPathRunning = on;
        break;
    case TRunMode::Loading:
        CurrentTask = on ? wkLoadObj : wkNone;
        break;
    case TRunMode::NetworkSlave:
        NetworkState = on ? nsSlave : nsNone;
        break;
    case TRunMode::QuestionOpen:
        QuestionsOpen = on ? 1 : 0;
        break;
    case TRunMode::Count:
        break;
    }
}

// Every command in every state, pair by pair, through the one door the
// window's commands go through: enabled runs it at once and asks nothing;
// asks puts the question, No runs nothing, Yes runs it (after the export's
// end when a video export asked, which is told to stop); refused runs
// nothing and says why. The controls that stand for a command follow the
// same cell.
TEST(ActionStates, EveryCommandInEveryStateAsTheTableSays)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    InstallHeadlessApp(doc);
    auto& window = dynamic_cast<THeadlessMainWindow&>(MainWindow());
    for (int32_t m = -1; m < RunModeCount; ++m) {
        const bool none = m < 0;
        const TRunMode mode = none ? TRunMode::Count : TRunMode(m);
        for (int32_t c = 0; c < CommandCount; ++c) {
            const TCommand command = TCommand(c);
            SCOPED_TRACE(std::string(CommandName(command)) + " when " +
                         (none ? std::string("idle") : std::string(RunModeName(mode))));
            const TCommandRule rule = none ? TCommandRule{} : CommandRule(command, mode);
            // the controls of the command, in this state with all else they need
            TActionInputs in = LoadedIdle();
            in.idleTimer = mode == TRunMode::Rendering;
            in.continueRendering = in.idleTimer;
            in.userPaused = mode == TRunMode::Paused;
            in.videoExportRunning = mode == TRunMode::ExportingVideo;
            in.holdPreviewRedraw = mode == TRunMode::PlayingPath;
            in.cameraPathRunning = mode == TRunMode::RecordingPath;
            in.currentTask = mode == TRunMode::Loading ? wkSaveRender : wkNone;
            in.networkSlave = mode == TRunMode::NetworkSlave;
            in.questionOpen = mode == TRunMode::QuestionOpen;
            ASSERT_EQ(RunModesOf(in), none ? 0u : 1u << uint32_t(m));
            const TActionStates states = ComputeActionStates(in);
            for (const TActionStateRow& row : ActionStateRows())
                if (row.command == command && rule.Verdict == TVerdict::Refused) {
                    EXPECT_FALSE(states.*(row.state)) << row.control;
                    EXPECT_EQ(states.WhyDisabled(row.control), rule.Text) << row.control;
                }

            for (const TModalResult answer : {mrNo, mrYes}) {
                if (answer == mrYes && rule.Verdict != TVerdict::Asks) continue;
                window.Clear();
                window.SetDialogResult(answer);
                if (!none) EnterRunMode(doc, mode, true);
                HeadlessMainForm().hintText.clear();
                AnimStopRequested = false;
                bool ran = false;
                const bool goes = RunCommand(doc, command, [&ran] { ran = true; });
                const std::vector<std::string> dialogs = window.Snapshot().dialogs;
                switch (rule.Verdict) {
                case TVerdict::Enabled:
                    EXPECT_TRUE(goes && ran);
                    EXPECT_TRUE(dialogs.empty());
                    break;
                case TVerdict::Refused:
                    EXPECT_FALSE(goes || ran);
                    if (mode == TRunMode::QuestionOpen) {
                        // no box over the open one: the hint line says it
                        EXPECT_TRUE(dialogs.empty());
                        EXPECT_EQ(HeadlessMainForm().hintText, rule.Text);
                    } else {
                        EXPECT_EQ(dialogs, std::vector<std::string>{rule.Text});
                    }
                    break;
                case TVerdict::Asks:
                    EXPECT_EQ(dialogs, std::vector<std::string>{rule.Text});
                    EXPECT_EQ(goes, answer == mrYes);
                    if (answer == mrYes && mode == TRunMode::ExportingVideo) {
                        // the export stops, and the command waits for its end
                        EXPECT_FALSE(ran);
                        EXPECT_TRUE(AnimStopRequested.load());
                        EnterRunMode(doc, mode, false);
                        RunCommandsAfterVideoExport();
                    }
                    EXPECT_EQ(ran, answer == mrYes);
                    break;
                }
                if (!none) EnterRunMode(doc, mode, false);
            }
        }
    }
    AnimStopRequested = false;
    window.SetDialogResult(mrOk);
}

// States that hold together: a command gets the strictest verdict, with the
// words of the first state that gives it.
TEST(ActionStates, StatesTogetherGiveTheStrictestVerdict)
{
    auto bit = [](TRunMode m) { return 1u << uint32_t(m); };
    const TCommandRule asks =
        CommandRuleIn(TCommand::Open, bit(TRunMode::Rendering) | bit(TRunMode::RecordingPath));
    EXPECT_EQ(asks.Verdict, TVerdict::Asks);
    EXPECT_EQ(asks.Text, "Render is going, open anyway?");
    const TCommandRule refused =
        CommandRuleIn(TCommand::Open, bit(TRunMode::Rendering) | bit(TRunMode::Loading));
    EXPECT_EQ(refused.Verdict, TVerdict::Refused);
    EXPECT_EQ(refused.Text, CommandRule(TCommand::Open, TRunMode::Loading).Text);
    EXPECT_EQ(CommandRuleIn(TCommand::Help, 0).Verdict, TVerdict::Enabled);
    // the words the user sees
    EXPECT_EQ(CommandRule(TCommand::LoadSettingsFrom, TRunMode::ExportingVideo).Text,
              "Video export is going, load settings anyway?");
    EXPECT_EQ(CommandRule(TCommand::Exit, TRunMode::ExportingVideo).Text,
              "Video export is going, exit anyway?");
    EXPECT_EQ(CommandRule(TCommand::DropModel, TRunMode::Loading).Text,
              "Candelorix is busy and can not accept your request.\r\n"
              "Wait until the model has loaded and the current task has finished, or press Stop.");
}

TEST(ActionStates, ControlsByNameAndListeners)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    InstallHeadlessApp(doc);
    TActionStates s;
    s.acSaveRender = true;
    s.settingsMenu = true;
    EXPECT_TRUE(ActionStateOf(s, "acSaveRender"));
    EXPECT_TRUE(ActionStateOf(s, "ScrollBox5"));
    EXPECT_FALSE(ActionStateOf(s, "acLoadRender"));
    EXPECT_FALSE(ActionStateOf(s, "no such control"));
    // every row from 1 to 26 but the stop button's (an action, not a state)
    std::vector<int32_t> rows;
    for (const TActionStateRow& r : ActionStateRows())
        if (r.row > 0 && (rows.empty() || rows.back() != r.row)) rows.push_back(r.row);
    std::vector<int32_t> expected;
    for (int32_t i = 1; i <= 26; ++i)
        if (i != 6) expected.push_back(i);
    EXPECT_EQ(rows, expected);

    // a window part added later gets the current states at once, then every update
    std::vector<bool> seen;
    const int32_t handle =
        AddActionStatesListener([&](const TActionStates& st) { seen.push_back(st.acOpenOBJ); });
    ASSERT_EQ(seen.size(), 1u);
    CurrentTask = wkNone;
    UpdateActionStates(doc);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen.back());
    CurrentTask = wkLoadObj;
    UpdateActionStates(doc);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen.back());
    EXPECT_FALSE(LastActionStates().acOpenOBJ);
    RemoveActionStatesListener(handle);
    CurrentTask = wkNone;
    UpdateActionStates(doc);
    EXPECT_EQ(seen.size(), 3u);
}

} // namespace
} // namespace cx
