// A CAPI driver library for the tests: registration, a queue of scripted messages that
// capi20_waitformessage and capi20_get_message hand out, and a record of every message put.
#include "capiSimulator.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/time.h>
#include <vector>

// C linkage keeps the names unmangled, so a lookup by plain name finds them, and default
// visibility exports them even when the rest is built hidden.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex mu;
std::condition_variable cv;
std::deque<std::vector<unsigned char>> queue;
std::vector<std::vector<unsigned char>> putRecord;
// Owns the bytes of the message handed out last. capi20_get_message returns a pointer into it, so
// that pointer holds only until the next message is fetched.
std::vector<unsigned char> current;
unsigned installed = 0, registerResult = 0, putResult = 0, nextAppl = 1;
int registered = 0;
unsigned version[4] = {2, 0, 3, 11};
} // namespace

// Drops queued and recorded messages and puts results and version back to their defaults. The
// registration count and the next application number run on across a reset.
SIM_EXPORT void sim_reset()
{
    std::lock_guard<std::mutex> lock(mu);
    queue.clear();
    putRecord.clear();
    installed = registerResult = putResult = 0;
    unsigned v[4] = {2, 0, 3, 11};
    std::memcpy(version, v, sizeof v);
}
SIM_EXPORT void sim_set_installed(unsigned r)
{
    installed = r;
}
SIM_EXPORT void sim_set_register_result(unsigned r)
{
    registerResult = r;
}
SIM_EXPORT void sim_set_put_result(unsigned r)
{
    putResult = r;
}
SIM_EXPORT void sim_set_version(unsigned a, unsigned b, unsigned c, unsigned d)
{
    version[0] = a;
    version[1] = b;
    version[2] = c;
    version[3] = d;
}
SIM_EXPORT void sim_queue(const unsigned char *message, unsigned length)
{
    {
        // The inner block releases the mutex before the notify, so a woken waiter can take it at
        // once.
        std::lock_guard<std::mutex> lock(mu);
        queue.emplace_back(message, message + length);
    }
    cv.notify_all();
}
SIM_EXPORT int sim_put_count()
{
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<int>(putRecord.size());
}
SIM_EXPORT int sim_put_message(int i, unsigned char *out, int max)
{
    std::lock_guard<std::mutex> lock(mu);
    if (i < 0 || i >= static_cast<int>(putRecord.size()))
        return -1;
    const int n = std::min(max, static_cast<int>(putRecord[i].size()));
    std::memcpy(out, putRecord[i].data(), n);
    // The full length is returned even when max cut the copy short, so a caller can tell that its
    // buffer was too small.
    return static_cast<int>(putRecord[i].size());
}
SIM_EXPORT int sim_registered()
{
    return registered;
}

SIM_EXPORT unsigned capi20_isinstalled()
{
    return installed;
}
SIM_EXPORT unsigned capi20_register(unsigned, unsigned, unsigned, unsigned *id)
{
    // A scripted failure leaves *id and the registration count untouched.
    if (registerResult)
        return registerResult;
    *id = nextAppl++;
    ++registered;
    return 0;
}
SIM_EXPORT unsigned capi20_release(unsigned)
{
    --registered;
    return 0;
}
SIM_EXPORT unsigned capi20_put_message(unsigned, unsigned char *m)
{
    std::lock_guard<std::mutex> lock(mu);
    // The message carries its own length in its first two bytes, low byte first: 0x1E 0x01 gives
    // 30 + 256 = 286 bytes to copy.
    const unsigned length = m[0] | m[1] << 8;
    // Recorded before the scripted result is returned, so a put that reports an error still counts
    // in sim_put_count.
    putRecord.emplace_back(m, m + length);
    return putResult;
}
SIM_EXPORT unsigned capi20_get_message(unsigned, unsigned char **buf)
{
    std::lock_guard<std::mutex> lock(mu);
    if (queue.empty())
        return 0x1104;
    current = queue.front();
    queue.pop_front();
    *buf = current.data();
    return 0;
}
SIM_EXPORT unsigned capi20_waitformessage(unsigned, struct timeval *timeout)
{
    std::unique_lock<std::mutex> lock(mu);
    // Seconds and microseconds are added up, so {1, 500000} waits 1500000 microseconds; a null
    // timeout waits up to an hour.
    const auto wait = timeout
                          ? std::chrono::microseconds(timeout->tv_sec * 1000000L + timeout->tv_usec)
                          : std::chrono::microseconds(3600L * 1000000L);
    // The predicate returns at once if a message is already queued and ignores spurious wakeups.
    // The message stays queued for capi20_get_message.
    cv.wait_for(lock, wait, [] { return !queue.empty(); });
    return queue.empty() ? 0x1104 : 0;
}
SIM_EXPORT unsigned char *capi20_get_manufacturer(unsigned, unsigned char *buf)
{
    // sizeof copies the bytes behind the inner NUL too, 24 in all, so a reader must stop at the
    // first NUL.
    static const char name[] = "SimCAPI\0left over bytes";
    std::memcpy(buf, name, sizeof name);
    return buf;
}
SIM_EXPORT unsigned char *capi20_get_version(unsigned, unsigned char *buf)
{
    std::memcpy(buf, version, sizeof version);
    return buf;
}
SIM_EXPORT unsigned char *capi20_get_serial_number(unsigned, unsigned char *buf)
{
    // Eight bytes: four digits, the NUL and "xyz". The literal's own terminator is not copied, so
    // only the inner NUL ends the text.
    std::memcpy(buf, "0815\0xyz", 8);
    return buf;
}
SIM_EXPORT unsigned capi20_get_profile(unsigned, unsigned char *)
{
    return 0;
}
