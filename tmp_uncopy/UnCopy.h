// Placeholder until the base library's class lands.
#ifndef TMP_UNCOPY_H
#define TMP_UNCOPY_H
namespace CBB {
class CUnCopy {
public:
    CUnCopy() = default;
    virtual ~CUnCopy() {}
    CUnCopy(const CUnCopy &) = delete;
    CUnCopy &operator=(const CUnCopy &) = delete;
};
}
#endif
