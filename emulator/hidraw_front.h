// The emulated unit behind emulated hidraw nodes: one /dev/hidrawN with its sysfs tree (USB
// device, interface, HID device with its report descriptor) for every bridge of a `Unit`, made by
// umockdev's testbed. A program run with umockdev's preload library and the testbed's
// UMOCKDEV_DIR finds them through libudev and opens them, so the system's own hidapi and the
// host library above it talk to the same emulated bridge and controller as through the stand-in
// build of hidapi.
//
// The nodes behave as the kernel's hidraw driver does: one input report per read (truncated to
// the caller's buffer), the report ID in byte 0; a write shorter than 2 bytes is refused with
// EINVAL; feature reports through HIDIOCSFEATURE and HIDIOCGFEATURE, a stalled request failing
// with EPIPE; HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCGRAWINFO, HIDIOCGRAWNAME, HIDIOCGRAWPHYS and
// HIDIOCGRAWUNIQ. poll() sees POLLIN while an input report is readable, and POLLHUP once the
// cable is pulled; after that, reads fail with EIO and writes and ioctls with ENODEV.
#ifndef EMULATOR_HIDRAW_FRONT_H
#define EMULATOR_HIDRAW_FRONT_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/unit.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace pavo7emu {

struct HidrawNode;

class HidrawFront {
public:
    // Puts a node for every bridge of `unit` into a new testbed, which sets UMOCKDEV_DIR in this
    // process's environment for the programs it starts. Check Error() afterwards.
    explicit HidrawFront(Unit *unit);
    // Removes the nodes and the testbed's folder.
    ~HidrawFront();
    HidrawFront(const HidrawFront &) = delete;
    HidrawFront &operator=(const HidrawFront &) = delete;

    // Empty when every node is in place; otherwise what went wrong.
    const std::string &Error() const { return error_; }
    std::string RootDir() const;
    // The device nodes, /dev/hidraw0 and on, in the bridges' order.
    std::vector<std::string> DeviceNodes() const;
    // Takes every permission away from the nodes, as on a machine without the udev rule, and lets
    // any user reach the testbed itself (its folder and the sockets that umockdev's preload
    // connects to even when opening a node has failed).
    bool DenyAccess();

    // Called by the node handlers on umockdev's thread.
    void Read(HidrawNode &node, void *client);
    void Write(HidrawNode &node, void *client);
    void Ioctl(HidrawNode &node, void *client);

private:
    bool AddNode(int index);
    // Makes the node's input readiness match its bridge's input queue: the marker byte in the
    // terminal that stands for the node while a report is readable, none while there is none;
    // completes a read waiting for a report. With the lock held.
    void Settle(HidrawNode &node, Time now);
    void Unplug();
    // Wakes at every instant an input report becomes readable.
    void Pump();

    Unit *unit_;
    UMockdevTestbed *testbed_ = nullptr;
    std::vector<std::unique_ptr<HidrawNode>> nodes_;
    std::string error_;
    bool unpluggedSeen_ = false;

    std::mutex lock_;  // the unit and the nodes
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread pump_;
};

}  // namespace pavo7emu

#endif
