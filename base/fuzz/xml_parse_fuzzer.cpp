// Parses outside text, walks the document by cursor and by path, edits and
// prints it.
#include <cstdint>
#include <string>

#include "kpz_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input carries no terminator; this copy adds the one Parse needs, and a zero byte inside
    // ends the text early.
    const std::string text(reinterpret_cast<const char *>(data), size);
    CBB::CXml x;
    if (!x.Parse(text.c_str())) {
        return 0;
    }
    for (int steps = 0; steps < 64 && x.GetElem() != nullptr; ++steps) {
        x.GetElemValue();
        x.GetAttributeValue("id");
        // Child first, then sibling, then the parent's sibling; climbing one level per step, the
        // walk can stop before the document ends.
        if (!x.IntoElem() && !x.NextElem()) {
            x.OutOfElem();
            if (!x.NextElem()) {
                break;
            }
        }
    }
    x.GetElemValueEx("/A[1]/B");
    x.MkAndFindElemEx("R/A[2]/C");
    // Moves the start of relative paths like "B"; "/B" still starts below the root.
    x.SetBaseElem("/A");
    x.GetElemValueEx("B");
    if (x.FindElemEx("/B")) {
        x.RemoveElem();
    }
    unsigned int len = 0;
    x.GetXMLStream(len);
    return 0;
}
