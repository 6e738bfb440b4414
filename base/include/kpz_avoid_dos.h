/*
 * CBB::CAvoidDoSAttack (libkpz_base): per-key request-rate guard. Each key
 * may make 384 calls per fixed window of 5 seconds, counted from the
 * window's first call on the monotonic clock (a step of the wall clock
 * changes nothing). Windows that have run out are swept from the table
 * whenever it has doubled since the last sweep (from 65,536 keys on), so
 * keys chosen from outside cannot grow it without bound.
 */
#ifndef KPZ_AVOID_DOS_H
#define KPZ_AVOID_DOS_H

#include <ctime>
#include <map>
#include <utility>

#include <ace/Thread_Mutex.h>

#include "kpz_base_export.h"
#include "kpz_uncopy.h"

namespace CBB {

class KPZ_BASE_API CAvoidDoSAttack : private CUnCopy {
public:
    static constexpr unsigned int LOCK_UP_TIME_SLICE = 5;
    static constexpr unsigned int MAX_ACCESS_TIMES_PER_TIME_SLICE = 384;

    static CAvoidDoSAttack *GetInstance();

    /* false: accepted and counted; true: the key has used up its window. */
    bool Check(unsigned int key);

    virtual ~CAvoidDoSAttack();

private:
    CAvoidDoSAttack();

    // key -> (window start in monotonic seconds, calls accepted in it)
    std::map<unsigned int, std::pair<time_t, unsigned int>> m_mapAccessTable;
    ACE_Thread_Mutex m_mutex;

    static CAvoidDoSAttack s_aAvoidDoSAttack;
};

} // namespace CBB

#endif /* KPZ_AVOID_DOS_H */
