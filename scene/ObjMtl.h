#pragma once
// Wavefront OBJ files and their MTL material libraries as a second kind of
// model. The model reader (ModelReader.h) reads the OBJ file line by line and
// hands every line it does not handle itself to ObjLine; the readers below
// turn the lines into triangles, materials and edges of the load's scene,
// through the OBJ lists of the load's state (TObjLists).
//
// Worker thread only, inside one LoadModel.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

struct ModelReadState;
struct TObjLists;

// The line readers. `rest` is the line after its keyword, trimmed and in
// lower case. A position is converted from the model's unit to inches.
void ReadObjVertex(TObjLists& obj, std::string_view rest, TModelUnit unit);
void ReadObjNormal(TObjLists& obj, std::string_view rest);
void ReadObjTexCoord(TObjLists& obj, std::string_view rest);
void ReadObjFace(ModelReadState& state, std::string_view rest);
void ReadObjLine(ModelReadState& state, std::string_view rest);
void ReadObjUseMtl(ModelReadState& state, std::string_view name);
// Reads the materials of one MTL file; a missing file is skipped silently.
void ReadMtlFile(ModelReadState& state, const std::string& path);

// The dispatch of one OBJ line (the whole line, trimmed and lower-cased):
// the hook the model reader calls.
void ObjLine(ModelReadState& state, char* line, std::size_t length);

// Installs ObjLine as the model reader's OBJ hook.
void InstallObjMtlReader();

// The number scanner of the OBJ geometry lines: skips blanks and tabs, takes the
// run of number characters (digits, signs, '.', ',', the system separators,
// 'e'), and cuts it and the one character after it off the front of `text`.
// '.', ',' and the system separators all serve as the decimal point; a
// leading '+' and exponent signs are read. No valid finite number gives 0.
// No setting is read by it: an MTL line's values take their fields' rule.
float TakeObjFloat(std::string_view& text);
// The same for integers (digits and signs), no setting either; `stop` gets
// the character that ended the number ('\0' at the end of the text).
int32_t TakeObjIndex(std::string_view& text, char& stop);

} // namespace cx
