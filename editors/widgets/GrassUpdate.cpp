#include "editors/widgets/GrassUpdate.h"

#include <QTimer>

#include <memory>
#include <optional>

#include "control/FileUi.h"
#include "control/MainWindowCore.h"
#include "control/Worker.h"
#include "editors/core/MaterialConversions.h"
#include "runstate/RunState.h"

namespace cx {

namespace {

int Running = 0;

// One update: its pause, its end step, and the timer that looks for the
// worker's end. Freed by its own end.
class TGrassUpdate : public QObject
{
  public:
    TGrassUpdate(TDocument& doc, TGrassUpdateMode mode, TPauseHandOver pause, std::function<void()> after)
        : doc_(doc), mode_(mode), pause_(std::move(pause)), after_(std::move(after))
    {
        ++Running;
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
    }
    ~TGrassUpdate() override { --Running; }

    void Start()
    {
        wait_.emplace();
        doc_.State.GrassRegenerated = true;
        try {
            PostTask(doc_, {wkBuildGrassSilent});
        } catch (const std::exception&) {
            // no worker could start: finish at once, the pause goes with us
            Finish();
            return;
        }
        timer_.start();
    }

  private:
    void Check()
    {
        // The worker's end handler runs on this thread and starts any codes
        // posted meanwhile, so between two events the worker is either still
        // there or done with everything, ours included.
        if (WorkThread.load() != nullptr) return;
        timer_.stop();
        Finish();
    }

    void Finish()
    {
        if (after_) {
            try {
                after_();
            } catch (const std::exception&) {
            }
        }
        doc_.State.RestartPending = 1;
        if (mode_ == guGrassFrame) {
            doc_.State.GLUpdateMask = glTextures | glGeometry;
            MainForm().SetProgressPosition(0);
            MainForm().SetStatusLabel("Ready");
        }
        pause_.Resume();
        if (mode_ == guGrassFrame) UpdateActionStates(doc_);
        deleteLater();
    }

    TDocument& doc_;
    TGrassUpdateMode mode_;
    TPauseHandOver pause_;
    std::function<void()> after_;
    QTimer timer_;
    std::optional<TWaitCursor> wait_; // from the start to the end of the update
};

} // namespace

void StartGrassUpdate(TDocument& doc, TGrassUpdateMode mode, TPauseHandOver pause,
                      std::function<void()> after)
{
    auto* update = new TGrassUpdate(doc, mode, std::move(pause), std::move(after));
    update->Start();
}

void FinishConversion(TDocument& doc, PauseGuard& pause, bool regrow, bool lights)
{
    if (regrow) {
        StartGrassUpdate(doc, guGrassFrame, pause.HandOver(), [target = &doc, lights] {
            if (lights) UpdateLightChannels(*target);
        });
    } else if (lights) {
        UpdateLightChannels(doc);
    }
}

int GrassUpdatesRunning()
{
    return Running;
}

} // namespace cx
