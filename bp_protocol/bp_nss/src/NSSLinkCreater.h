#ifndef NSS_LINK_CREATER_H
#define NSS_LINK_CREATER_H

#include "BPProtocol.h"

namespace BP {

class CNSSLinkCreater : public ILinkCreater {
public:
    CNSSLinkCreater();
    ~CNSSLinkCreater() override;
    IMsgHandle *BuildMsgHandle() override;
    IProtocol *BuildProtocol() override;
};

} // namespace BP

// The factory the framework looks up by name; NULL when out of memory.
extern "C" __attribute__((visibility("default"))) void *CreateLinkCreater();

#endif
