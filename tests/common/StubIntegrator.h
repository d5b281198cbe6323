#pragma once
// The program's passes with an integrator of the test's: a sample function
// of its own in place of the engine's, and, at the start of every tracing
// pass, a step of its own in place of the light sub-paths (none when not
// given); the engine's samples with such a step of the test's; or the
// engine's integrator again.

#include "control/Document.h"
#include "render/Integrator.h"
#include "render/PassInputs.h"

namespace cx::test_support {

inline TSampleFunction StubSample = nullptr;
inline TLightPathFunction StubPassStart = nullptr;
inline bool StubMadeThreads = false;

inline TIntegrator StubIntegrator(const TRenderSettingsValue&)
{
    return TIntegrator{StubSample, StubPassStart};
}

// (The tests set MaxThreads as they need: every draw thread up to 8 has a
// render context to sample with, until the engine's integrator is back.)
inline void UseStubIntegrator(TDocument& doc, TSampleFunction sample, TLightPathFunction passStart = nullptr)
{
    StubSample = sample;
    StubPassStart = passStart;
    TRenderSession& session = doc.Session();
    session.IntegratorFor = &StubIntegrator;
    if (session.Threads.size() < 8) {
        session.CreateThreads(8, 1);
        StubMadeThreads = true;
    }
}

inline TIntegrator EngineWithStubPassStart(const TRenderSettingsValue& settings)
{
    TIntegrator integrator = ChooseIntegrator(settings);
    integrator.ShootLightPaths = StubPassStart;
    return integrator;
}

inline void UseEngineSamples(TDocument& doc, TLightPathFunction passStart)
{
    StubPassStart = passStart;
    doc.Session().IntegratorFor = &EngineWithStubPassStart;
}

inline void UseEngineIntegrator(TDocument& doc)
{
    TRenderSession& session = doc.Session();
    session.IntegratorFor = &ChooseIntegrator;
    if (StubMadeThreads) session.FreeThreads();
    StubMadeThreads = false;
}

// A sample of nothing: black and see-through.
inline TVec4 BlackSample(const TPassInputs&, TThreadContext&, bool)
{
    return TVec4{};
}

} // namespace cx::test_support
