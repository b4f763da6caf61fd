// The emulated bench behind emulated hidraw nodes: one /dev/hidrawN with its sysfs tree (USB
// device, interface, HID device with its report descriptor) for the bridge of every unit N of a
// `Bench` that is on USB, made by
// umockdev's testbed. A program run with umockdev's preload library and the testbed's
// UMOCKDEV_DIR finds them through libudev and opens them, so the system's own hidapi and the
// host library above it talk to the same emulated bridge and controller as through the stand-in
// build of hidapi.
//
// The nodes behave as the kernel's hidraw driver does: one input report per read (truncated to
// the caller's buffer), the report ID in byte 0; a write shorter than 2 bytes is refused with
// EINVAL; feature reports through HIDIOCSFEATURE and HIDIOCGFEATURE, a stalled request failing
// with EPIPE; HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCGRAWINFO, HIDIOCGRAWNAME, HIDIOCGRAWPHYS and
// HIDIOCGRAWUNIQ. poll() sees POLLIN while an input report is readable (in a program that has
// hidraw_readiness_preload.c's library preloaded, as hidraw-testbed's program has), and POLLHUP
// once the unit's cable is pulled; after that, its reads fail with EIO and writes and ioctls with
// ENODEV.
//
// On a line (emulator/line.h) a node is added when its unit is plugged in and removed when it goes,
// each with its uevents, so that a udev monitor sees it come and go; a program's opening and closing
// of a node are the opens and closes of its unit.
//
// umockdev hands every node's requests to one thread of the testbed's: no request waits there, so
// that the nodes of several programs are served side by side. A write is answered at the end of
// its USB frame by the front's own thread, which also makes reports readable as they come due.
#ifndef EMULATOR_HIDRAW_FRONT_H
#define EMULATOR_HIDRAW_FRONT_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/bench.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace pavo7emu {

struct HidrawNode;

class HidrawFront {
public:
    // Takes up every unit of `bench` and puts a node for each unit's bridge on USB into a new
    // testbed; a program started against it needs ProgramEnvironment().
    // Check Error() afterwards.
    explicit HidrawFront(Bench *bench);
    // Removes the nodes and the testbed's folder.
    ~HidrawFront();
    HidrawFront(const HidrawFront &) = delete;
    HidrawFront &operator=(const HidrawFront &) = delete;

    // Empty when every node is in place; otherwise what went wrong.
    const std::string &Error() const { return error_; }
    std::string RootDir() const;
    // The device nodes, /dev/hidrawN for unit N, in the units' order.
    std::vector<std::string> DeviceNodes() const;
    // What a program run against the nodes finds in its environment: UMOCKDEV_DIR naming the
    // testbed.
    std::pair<std::string, std::string> ProgramEnvironment() const { return {"UMOCKDEV_DIR", root_}; }
    // Takes every permission away from the nodes of the units whose settings say so, as on a
    // machine without the udev rule, gives the others to every user, and lets any user reach the
    // testbed itself (its folder and
    // the sockets that umockdev's preload connects to even when opening a node has failed).
    bool DenyAccess();

    // Called by the node handlers on umockdev's thread.
    void Read(HidrawNode &node, void *client);
    void Write(HidrawNode &node, void *client);
    void Ioctl(HidrawNode &node, void *client);
    // A program opened a node.
    void Connected(HidrawNode &node, void *client);

private:
    bool AddNode(int index);
    // Takes the node away as its unit leaves the line: hung up, its device tree removed, each
    // device with its "remove" uevent. With the lock held.
    void RemoveNode(size_t at);
    void Uevent(const std::string &syspath, const char *action);
    // Adds and removes nodes as the line's units come and go at `now`; the next instant at which
    // one does, or kNever. With the lock held.
    Time FollowLine(Time now);
    // Closes the units of the nodes that programs have closed since; the next instant to look
    // again, or kNever when no node is open. With the lock held.
    Time FollowClients(Time now);
    // Hands the node's writes that are due at `now` to its unit and answers them; makes the
    // node's input readiness match its bridge's input queue: the byte in the node's FIFO while a
    // report is readable, none while there is none; completes a read
    // waiting for a report; and hangs the node up once its unit's cable is pulled. With the lock
    // held. The next instant at which the node has something to do, or kNever.
    Time Settle(HidrawNode &node, Time now);
    void Unplug(HidrawNode &node);
    // Closes and removes the node's readiness FIFO.
    void CloseReadiness(HidrawNode &node);
    // Wakes at every instant a write is due or an input report becomes readable.
    void Pump();

    Bench *bench_;
    UMockdevTestbed *testbed_ = nullptr;
    std::string root_;       // the testbed's folder
    std::string noTestbed_;  // an empty folder in it: UMOCKDEV_DIR while no uevent is made
    std::vector<std::unique_ptr<HidrawNode>> nodes_;
    std::vector<std::unique_ptr<HidrawNode>> removed_;  // hung up and out of /sys, handlers kept
    std::string error_;

    std::mutex lock_;  // the units and the nodes
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread pump_;
    // The programs that have a node open: umockdev's client for each, with the node's unit and
    // its visit.
    struct Client {
        void *client;
        int index;
        int visit;
    };
    std::vector<Client> clients_;
    int replugs_ = 0;  // bridges plugged in again so far
};

}  // namespace pavo7emu

#endif
