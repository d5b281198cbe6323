#pragma once
// Wavefront OBJ files and their MTL material libraries as a second kind of
// model. The model reader (ModelReader.h) reads the OBJ file line by line and
// hands every line it does not handle itself to ObjLine; the readers below
// turn the lines into triangles, materials and edges of the scene store.
//
// Worker thread only, inside one LoadModel.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/XKTVectors.h"

namespace cx {

struct ModelReadState;
class TMaterial;

// The OBJ lists of the running load ("v", "vn" and "vt" lines read so far),
// emptied at the start and the end of every load. Positions are in inches;
// normals as written.
extern std::vector<TVec3> ObjPositions;
extern std::vector<TVec3> ObjNormals;
extern std::vector<TVec2> ObjTexCoords;
extern int32_t ObjPositionCount, ObjNormalCount, ObjTexCoordCount;
// The material of the last "usemtl" line, or null (faces then get the
// default front material).
extern TMaterial* ObjCurrentMaterial;

// The line readers. `rest` is the line after its keyword, trimmed and in
// lower case.
void ReadObjVertex(std::string_view rest);
void ReadObjNormal(std::string_view rest);
void ReadObjTexCoord(std::string_view rest);
void ReadObjFace(ModelReadState& state, std::string_view rest);
void ReadObjLine(std::string_view rest);
void ReadObjUseMtl(std::string_view name);
// Reads the materials of one MTL file; a missing file is skipped silently.
void ReadMtlFile(ModelReadState& state, const std::string& path);

// The dispatch of one OBJ line (the whole line, trimmed and lower-cased):
// the hook the model reader calls.
void ObjLine(ModelReadState& state, char* line, std::size_t length);
// Empties the lists above.
void EmptyObjLists();

// Installs ObjLine and EmptyObjLists as the model reader's OBJ hooks.
void InstallObjMtlReader();

// The number scanner of OBJ and MTL values: skips blanks and tabs, takes the
// run of number characters (digits, signs, '.', ',', the system separators,
// 'e'), and cuts it and the one character after it off the front of `text`.
// '.', ',' and the system separators all serve as the decimal point; a
// leading '+' and exponent signs are read. No valid finite number gives 0.
float TakeObjFloat(std::string_view& text);
// The same for integers (digits and signs); `stop` gets the character that
// ended the number ('\0' at the end of the text).
int32_t TakeObjIndex(std::string_view& text, char& stop);

} // namespace cx
