// What one address may hold of the site at once, whatever a room allows: the caps that
// keep one machine from taking every place. The address is the chatter's as the request
// was read (http::chatterAddress): behind a trusted proxy, the one it names.
#pragma once

#include <chrono>

namespace engine {

struct AddressLimits {
    int streams = 32;                       // admitted push streams; 0: no cap
    int pendingTags = 16;                   // tags issued by /login, not yet used; 0: no cap
    std::chrono::seconds tagLifetime{60};  // a tag not used by then opens nothing
    int unadmitted = 64;                    // connections accepted, not yet answered or admitted; 0: no cap
    double loginsPerSecond = 20;            // /login requests, and twice that at once; 0: no cap
};

}  // namespace engine
