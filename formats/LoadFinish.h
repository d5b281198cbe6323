#pragma once
// The finishing step of every model load (FinishModelLoad, declared with the
// reader in ModelReader.h) and the section-plane boxes it computes.

namespace cx {

struct TScene;

// Bounds of every section plane's group (its own triangles and those of every
// group nested in it) in the scene; the plane of a non-root group is moved to
// its box.
void ComputeSectionBounds(TScene& scene);

} // namespace cx
