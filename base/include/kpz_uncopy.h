/*
 * CBB::CUnCopy: derive from it (privately) to make a class non-copyable.
 * Header only; its virtual table holds the destructor alone.
 */
#ifndef KPZ_UNCOPY_H
#define KPZ_UNCOPY_H

namespace CBB {

class CUnCopy {
public:
    CUnCopy() = default;
    virtual ~CUnCopy() = default;

    CUnCopy(const CUnCopy &) = delete;
    CUnCopy &operator=(const CUnCopy &) = delete;
};

} // namespace CBB

#endif /* KPZ_UNCOPY_H */
