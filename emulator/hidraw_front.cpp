#include "emulator/hidraw_front.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <utility>

namespace pavo7emu {

// One emulated /dev/hidrawN. umockdev makes the node a pseudo-terminal; its reads, writes and
// ioctls come to the handlers below, but poll() looks at the terminal itself. So the node has a
// FIFO that holds one byte while a report is readable, which the program's poll() watches in its
// place (hidraw_readiness_preload.c): a byte written to a terminal reaches its reader only
// through the kernel's shared work queue, late on a loaded machine, one written to a FIFO at once.
struct HidrawNode {
    HidrawFront *front = nullptr;
    int index = 0;
    int plug = 0;  // which plugging in of a bridge: the HID device's sequence and hidraw number
    std::string devnode;  // /dev/hidrawN
    std::string syspath;  // /sys/devices/.../hidraw/hidrawN
    std::string number;   // its device number, MAJOR:MINOR (the terminal's)
    int visit = 0;        // the unit's visit on a line when the node was added
    UMockdevIoctlBase *handler = nullptr;
    int master = -1;  // umockdev's side of the terminal
    std::string readyPath;  // the FIFO that stands for the node's input readiness
    int ready = -1;         // the FIFO, opened for reading and writing
    bool readable = false;  // the FIFO holds its byte
    bool hungUp = false;  // the unit's cable was pulled, and the node shows it
    UMockdevIoctlClient *waitingRead = nullptr;  // a read with no report to give yet
    // Writes waiting for the end of their USB frame, in order, each with that instant.
    std::deque<std::pair<UMockdevIoctlClient *, Time>> pendingWrites;
};

namespace {

namespace fs = std::filesystem;

constexpr char kReadable = '!';
// The folder of the nodes' FIFOs in the testbed's, as hidraw_readiness_preload.c looks for them.
constexpr char kReadyDir[] = "pavo7-ready";
constexpr char kUmockdevDir[] = "UMOCKDEV_DIR";
// How often the front looks whether a program has closed a node: umockdev tells of a connection's
// end only by its `connected` property, without a signal. A unit of a line leaves this much later
// at most after its update ends than the settings say.
constexpr auto kClientCheck = std::chrono::milliseconds(50);
// The HID class's bus number for USB, as HIDIOCGRAWINFO and HID_ID give it.
constexpr uint32_t kBusUsb = BUS_USB;

struct DeclaredReport {
    uint8_t id;
    uint8_t mainItem;  // 0x81 input, 0x91 output, 0xB1 feature
    uint8_t size;      // bytes on the wire, the report ID included
};

// The reports of the CP2112, with their sizes. Interrupt reports are declared at their full
// 64 bytes, as the chip sends and accepts them.
constexpr DeclaredReport kReports[] = {
    {kReportResetDevice, 0xB1, 2}, {0x02, 0xB1, 5}, {0x03, 0xB1, 2}, {0x04, 0xB1, 3},
    {kReportVersion, 0xB1, kVersionReportSize}, {kReportSmbusConfig, 0xB1, kSmbusConfigReportSize},
    {kReportDataRead, 0x91, kInterruptReportSize}, {kReportDataWriteRead, 0x91, kInterruptReportSize},
    {kReportDataReadForceSend, 0x91, kInterruptReportSize}, {kReportDataReadResponse, 0x81, kInterruptReportSize},
    {kReportDataWrite, 0x91, kInterruptReportSize}, {kReportTransferStatusRequest, 0x91, kInterruptReportSize},
    {kReportTransferStatusResponse, 0x81, kInterruptReportSize}, {kReportCancelTransfer, 0x91, kInterruptReportSize},
    {0x20, 0xB1, 2}, {0x21, 0xB1, 10}, {kReportManufacturerString, 0xB1, kStringReportSize},
    {kReportProductString, 0xB1, kStringReportSize}, {kReportSerialString, 0xB1, kStringReportSize},
};

// One application collection of the vendor's usage page, 0xFF00 usage 1, holding every report
// as bytes: hidapi lists one device per top-level collection, as for the real chip.
std::vector<uint8_t> ReportDescriptor() {
    std::vector<uint8_t> descriptor = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8 bits)
    };
    for (const DeclaredReport &report : kReports) {
        const uint8_t items[] = {
            0x85, report.id,                             // Report ID
            0x95, static_cast<uint8_t>(report.size - 1),  // Report Count (bytes after the ID)
            0x09, 0x01,                                  // Usage (1)
            report.mainItem, 0x02,                       // Input / Output / Feature (Data, Var, Abs)
        };
        descriptor.insert(descriptor.end(), std::begin(items), std::end(items));
    }
    descriptor.push_back(0xC0);  // End Collection
    return descriptor;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

std::string HidName(const std::string &product) {
    return std::string(kManufacturer) + " " + product;
}

std::string HidPhys(int index) {
    return "usb-0000:00:14.0-" + std::to_string(index + 1) + "/input0";
}

// The sysfs tree of bridge `index` in umockdev's text form, as the kernel shows a CP2112: the
// USB device with its strings, its HID interface, the HID device with its report descriptor, and
// the hidraw node, linked to its HID device as the kernel links it (hidapi reads the HID device's
// uevent through that link), in the same step, so that a program listing the bridges while one
// is plugged in finds it whole. The bridge is on USB port `index`; `plug` counts the bridges plugged in, as the
// kernel numbers the HID devices and hidraw nodes. The node's device number is put right once
// umockdev has made it.
std::string DeviceTree(const UnitSettings &unit, int index, int plug, const std::string &hidrawPath) {
    const std::string number = std::to_string(index + 1);
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + number;
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", kUsbVendorId, kUsbProductId, plug + 1);
    char ids[64];
    std::snprintf(ids, sizeof ids, "HID_ID=0003:%08X:%08X", kUsbVendorId, kUsbProductId);
    char usbIds[96];
    std::snprintf(usbIds, sizeof usbIds, "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n", kUsbVendorId,
                  kUsbProductId, kUsbRelease);
    const std::string &product = unit.product;
    const std::string &serial = unit.serial;
    return "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=00" +
           std::to_string(plug + 2) + "\n" + usbIds + "A: manufacturer=" + kManufacturer + "\nA: product=" + product +
           "\nA: serial=" + serial + "\nA: busnum=1\nA: devnum=" + std::to_string(plug + 2) + "\n\n" +
           "P: " + usb + "/1-" + number + ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=3/0/0\n" +
           "A: bInterfaceNumber=00\nA: bInterfaceClass=03\n\n" +
           "P: " + usb + "/1-" + number + ":1.0/" + hidName + "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\nE: " + ids +
           "\nE: HID_NAME=" + HidName(product) + "\nE: HID_PHYS=" + HidPhys(index) + "\nE: HID_UNIQ=" + serial +
           "\nH: report_descriptor=" + Hex(ReportDescriptor()) + "\n\n" +
           "P: " + hidrawPath.substr(std::strlen("/sys")) + "\nN: hidraw" + std::to_string(plug) +
           "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw" + std::to_string(plug) + "\nA: dev=241:" +
           std::to_string(plug) + "\nL: device=../..\n";
}

// The devices of bridge `index`'s tree (plugged in as `plug`), the USB device first, the hidraw
// device last.
std::vector<std::string> DeviceSyspaths(int index, int plug) {
    const std::string number = std::to_string(index + 1);
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", kUsbVendorId, kUsbProductId, plug + 1);
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + number;
    const std::string interface = usb + "/1-" + number + ":1.0";
    const std::string hid = interface + "/" + hidName;
    return {usb, interface, hid, hid + "/hidraw/hidraw" + std::to_string(plug)};
}

// A link at `link` to `target`, in place of whatever was there.
bool Relink(const fs::path &link, const std::string &target) {
    std::error_code error;
    fs::remove(link, error);
    fs::create_symlink(target, link, error);
    return !error;
}

// Copies `text` and its NUL, at most `length` bytes, as the string ioctls do; the bytes copied.
long CopyString(const std::string &text, uint8_t *buffer, size_t length) {
    const size_t size = std::min(text.size() + 1, length);
    std::memcpy(buffer, text.c_str(), size);
    return static_cast<long>(size);
}

gboolean OnRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer node) {
    auto *n = static_cast<HidrawNode *>(node);
    n->front->Read(*n, client);
    return TRUE;
}

gboolean OnWrite(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer node) {
    auto *n = static_cast<HidrawNode *>(node);
    n->front->Write(*n, client);
    return TRUE;
}

gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer node) {
    auto *n = static_cast<HidrawNode *>(node);
    n->front->Ioctl(*n, client);
    return TRUE;
}

void OnConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer node) {
    auto *n = static_cast<HidrawNode *>(node);
    n->front->Connected(*n, client);
}

// Hands `report` to a read: as much of it as the caller's buffer holds.
void CompleteRead(UMockdevIoctlClient *client, const InputReport &report) {
    UMockdevIoctlData *buffer = umockdev_ioctl_client_get_arg(client);
    const size_t size = std::min(static_cast<size_t>(std::max(buffer->data_len, 0)), report.size);
    std::memcpy(buffer->data, report.bytes.data(), size);
    umockdev_ioctl_client_complete(client, static_cast<long>(size), 0);
}

}  // namespace

HidrawFront::HidrawFront(Bench *bench) : bench_(bench) {
    testbed_ = umockdev_testbed_new();
    root_ = RootDir();
    // The testbed runs under umockdev's preload (for its uevents, below), which takes the paths
    // of this process for the testbed's while UMOCKDEV_DIR names it: an empty folder leaves them
    // as they are. The programs are given the testbed's (ProgramEnvironment). The variable is
    // never removed, only given a new value, so that a thread reading it meanwhile reads one or
    // the other.
    noTestbed_ = root_ + "/.nothing";
    mkdir(noTestbed_.c_str(), 0700);
    mkdir((root_ + "/" + kReadyDir).c_str(), 0755);
    setenv(kUmockdevDir, noTestbed_.c_str(), 1);
    const Time now = Clock::now();
    bench_->TakeUpAll(now);
    for (int i = 0; i < bench_->Count() && error_.empty(); ++i) {
        if (bench_->Attached(i, now)) {
            AddNode(i);
        }
    }
    if (error_.empty()) {
        pump_ = std::thread([this] { Pump(); });
    }
}

HidrawFront::~HidrawFront() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (pump_.joinable()) {
        pump_.join();
    }
    GError *error = nullptr;
    for (auto &node : removed_) {
        nodes_.push_back(std::move(node));
    }
    for (auto &node : nodes_) {
        if (node->waitingRead != nullptr) {
            g_object_unref(node->waitingRead);
        }
        for (const auto &write : node->pendingWrites) {
            g_object_unref(write.first);
        }
        umockdev_testbed_detach_ioctl(testbed_, node->devnode.c_str(), &error);
        g_clear_error(&error);
        g_object_unref(node->handler);
        CloseReadiness(*node);
    }
    for (const Client &client : clients_) {
        g_object_unref(client.client);
    }
    g_object_unref(testbed_);
}

std::string HidrawFront::RootDir() const {
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    std::string text = root;
    g_free(root);
    return text;
}

std::vector<std::string> HidrawFront::DeviceNodes() const {
    std::vector<std::string> devnodes;
    for (const auto &node : nodes_) {
        devnodes.push_back(node->devnode);
    }
    return devnodes;
}

bool HidrawFront::AddNode(int index) {
    auto node = std::make_unique<HidrawNode>();
    node->front = this;
    node->index = index;
    bench_->TakeUp(index, Clock::now());
    node->visit = bench_->TakenVisit(index);
    // Unit N's bridge is /dev/hidrawN when first plugged in; one plugged in again takes a number
    // after every unit's (umockdev makes a node's name once only).
    node->plug = replugs_ == 0 && node->visit <= 0 ? index : bench_->Count() + replugs_;
    replugs_ += node->visit > 0 ? 1 : 0;
    node->devnode = "/dev/hidraw" + std::to_string(node->plug);
    node->syspath = DeviceSyspaths(index, node->plug).back();
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(
            testbed_, DeviceTree(bench_->Settings(index), index, node->plug, node->syspath).c_str(), &error)) {
        error_ = std::string("the device tree was not taken: ") + error->message;
        g_clear_error(&error);
        return false;
    }
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-read", G_CALLBACK(OnRead), node.get());
    g_signal_connect(node->handler, "handle-write", G_CALLBACK(OnWrite), node.get());
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(OnIoctl), node.get());
    g_signal_connect(node->handler, "client-connected", G_CALLBACK(OnConnected), node.get());
    if (!umockdev_testbed_attach_ioctl(testbed_, node->devnode.c_str(), node->handler, &error)) {
        error_ = std::string("the node's handler was not attached: ") + error->message;
        g_clear_error(&error);
        nodes_.push_back(std::move(node));
        return false;
    }
    node->master = umockdev_testbed_get_dev_fd(testbed_, node->devnode.c_str());

    // The node is a terminal of ours; a program asks for an open node's strings by its device
    // number (fstat, then libudev by number), which umockdev does not change. So the hidraw device
    // takes the terminal's number everywhere libudev and umockdev look for it.
    const fs::path root = RootDir();
    std::error_code ignored;
    const fs::path terminal = fs::read_symlink(root / ("." + node->devnode), ignored);
    struct stat status {};
    if (node->master < 0 || terminal.empty() || stat(terminal.c_str(), &status) != 0) {
        error_ = "umockdev made no terminal for " + node->devnode;
        nodes_.push_back(std::move(node));
        return false;
    }
    const std::string major = std::to_string(major(status.st_rdev));
    const std::string minor = std::to_string(minor(status.st_rdev));
    const std::string number = major + ":" + minor;
    umockdev_testbed_set_attribute(testbed_, node->syspath.c_str(), "dev", number.c_str());
    umockdev_testbed_set_property(testbed_, node->syspath.c_str(), "MAJOR", major.c_str());
    umockdev_testbed_set_property(testbed_, node->syspath.c_str(), "MINOR", minor.c_str());
    node->number = number;
    // The FIFO for the node's readiness, named by the terminal's number (which the program's
    // descriptor shows), open to any user, as the program may run as another.
    node->readyPath = root_ + "/" + kReadyDir + "/" + number;
    unlink(node->readyPath.c_str());  // a terminal's number is used again once it is free
    if (mkfifo(node->readyPath.c_str(), 0600) != 0 || chmod(node->readyPath.c_str(), 0666) != 0 ||
        (node->ready = open(node->readyPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
        error_ = "cannot make " + node->readyPath + ": " + std::strerror(errno);
        nodes_.push_back(std::move(node));
        return false;
    }
    const std::string fromSysDevChar = "../../devices" + node->syspath.substr(std::strlen("/sys/devices"));
    std::string ptyName = terminal.string();
    std::replace(ptyName.begin(), ptyName.end(), '/', '_');
    if (!fs::remove(root / "sys/dev/char" / ("241:" + std::to_string(node->plug)), ignored) ||
        !Relink(root / "sys/dev/char" / number, fromSysDevChar) ||
        !Relink(root / "dev/.node" / ("hidraw" + std::to_string(node->plug)), number) ||
        !Relink(root / "dev/.ptymap" / ptyName, number)) {
        error_ = "cannot give " + node->devnode + " the device number " + number;
        nodes_.push_back(std::move(node));
        return false;
    }
    // A udev monitor (wine's, say) learns of the devices as the kernel tells of a bridge plugged in.
    for (const std::string &syspath : DeviceSyspaths(index, node->plug)) {
        Uevent(syspath, "add");
    }
    nodes_.push_back(std::move(node));
    return true;
}

// umockdev makes a uevent from the device as libudev finds it in /sys, which is the testbed's only
// under the preload and while UMOCKDEV_DIR names the testbed.
void HidrawFront::Uevent(const std::string &syspath, const char *action) {
    setenv(kUmockdevDir, root_.c_str(), 1);
    umockdev_testbed_uevent(testbed_, syspath.c_str(), action);
    setenv(kUmockdevDir, noTestbed_.c_str(), 1);
}

void HidrawFront::RemoveNode(size_t at) {
    std::unique_ptr<HidrawNode> node = std::move(nodes_[at]);
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(at));
    Unplug(*node);
    CloseReadiness(*node);
    // The links that gave the node its terminal's number, then the devices, the hidraw device first.
    const fs::path root = RootDir();
    std::error_code ignored;
    std::string ptyName = fs::read_symlink(root / ("." + node->devnode), ignored).string();
    std::replace(ptyName.begin(), ptyName.end(), '/', '_');
    fs::remove(root / "sys/dev/char" / node->number, ignored);
    fs::remove(root / "dev/.node" / ("hidraw" + std::to_string(node->plug)), ignored);
    if (!ptyName.empty()) {
        fs::remove(root / "dev/.ptymap" / ptyName, ignored);
    }
    const std::vector<std::string> syspaths = DeviceSyspaths(node->index, node->plug);
    for (auto syspath = syspaths.rbegin(); syspath != syspaths.rend(); ++syspath) {
        Uevent(*syspath, "remove");
        umockdev_testbed_remove_device(testbed_, syspath->c_str());
    }
    // A program (wine's HID bus driver, say) may hold the node still, as one holds a hidraw node
    // whose device has gone: its handler answers it as hung up until the testbed ends, since
    // umockdev's preload takes a handler gone for a broken testbed.
    removed_.push_back(std::move(node));
}

Time HidrawFront::FollowLine(Time now) {
    if (!bench_->Settings().line) {
        return kNever;
    }
    for (int index = 0; index < bench_->Count(); ++index) {
        const auto at = std::find_if(nodes_.begin(), nodes_.end(), [index](const auto &node) { return node->index == index; });
        const bool attached = bench_->Attached(index, now);
        if (at != nodes_.end() && (!attached || bench_->Taken(index)->Unplugged())) {
            RemoveNode(static_cast<size_t>(at - nodes_.begin()));
        } else if (at == nodes_.end() && attached && !AddNode(index)) {
            std::fprintf(stderr, "hidraw-testbed: unit %d plugged in, but %s\n", index, error_.c_str());
            error_.clear();
        }
    }
    return bench_->NextChange(now);
}

void HidrawFront::Connected(HidrawNode &node, void *client) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        bench_->Opened(node.index, Clock::now());
        clients_.push_back(Client{g_object_ref(client), node.index, node.visit});
    }
    changed_.notify_all();
}

Time HidrawFront::FollowClients(Time now) {
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (umockdev_ioctl_client_get_connected(static_cast<UMockdevIoctlClient *>(client->client))) {
            ++client;
            continue;
        }
        if (bench_->TakenVisit(client->index) == client->visit) {
            bench_->Closed(client->index, now);
        }
        g_object_unref(client->client);
        client = clients_.erase(client);
    }
    return clients_.empty() ? kNever : now + kClientCheck;
}

bool HidrawFront::DenyAccess() {
    const fs::path root = RootDir();
    std::error_code error;
    for (const auto &node : nodes_) {
        // The other nodes stay open to the user the program runs as, as the udev rule leaves them.
        const mode_t mode = bench_->Settings(node->index).openPermissionDenied ? 0 : 0666;
        const fs::path terminal = fs::read_symlink(root / ("." + node->devnode), error);
        if (error || chmod(terminal.c_str(), mode) != 0) {
            return false;
        }
    }
    // umockdev makes its folder for its own user alone.
    for (const fs::path &path : {root, root / "ioctl", root / "ioctl/dev"}) {
        if (chmod(path.c_str(), 0755) != 0) {
            return false;
        }
    }
    for (const auto &entry : fs::recursive_directory_iterator(root / "ioctl", error)) {
        if (entry.is_socket() && chmod(entry.path().c_str(), 0777) != 0) {
            return false;
        }
    }
    return !error;
}

void HidrawFront::Read(HidrawNode &node, void *client) {
    auto *reader = static_cast<UMockdevIoctlClient *>(client);
    std::lock_guard<std::mutex> guard(lock_);
    if (node.hungUp || bench_->Taken(node.index)->Unplugged()) {
        umockdev_ioctl_client_complete(reader, -1, EIO);
        return;
    }
    if (node.waitingRead != nullptr) {
        umockdev_ioctl_client_complete(reader, -1, EBUSY);  // one blocking reader at a time
        return;
    }
    node.waitingRead = static_cast<UMockdevIoctlClient *>(g_object_ref(reader));
    Settle(node, Clock::now());
    changed_.notify_all();
}

// An output report takes its USB frame, as through the stand-in: the write is answered at the end
// of the 1 ms frame in which the report goes out, and the chip acts on it then. The front's own
// thread answers it, so that umockdev's thread goes on serving the other nodes meanwhile.
void HidrawFront::Write(HidrawNode &node, void *client) {
    auto *writer = static_cast<UMockdevIoctlClient *>(client);
    UMockdevIoctlData *data = umockdev_ioctl_client_get_arg(writer);
    std::lock_guard<std::mutex> guard(lock_);
    if (node.hungUp || bench_->Taken(node.index)->Unplugged()) {
        umockdev_ioctl_client_complete(writer, -1, ENODEV);
    } else if (data->data_len < 2) {
        umockdev_ioctl_client_complete(writer, -1, EINVAL);
    } else {
        node.pendingWrites.emplace_back(static_cast<UMockdevIoctlClient *>(g_object_ref(writer)),
                                        EndOfFrame(Clock::now()));
        changed_.notify_all();
    }
}

void HidrawFront::Ioctl(HidrawNode &node, void *client) {
    auto *caller = static_cast<UMockdevIoctlClient *>(client);
    const unsigned long request = umockdev_ioctl_client_get_request(caller);
    std::lock_guard<std::mutex> guard(lock_);
    Unit &unit = *bench_->Taken(node.index);
    if (node.hungUp || unit.Unplugged()) {
        umockdev_ioctl_client_complete(caller, -1, ENODEV);
        return;
    }
    if (_IOC_TYPE(request) != 'H') {
        umockdev_ioctl_client_complete(caller, -1, ENOTTY);
        return;
    }
    const size_t size = _IOC_SIZE(request);
    GError *error = nullptr;
    UMockdevIoctlData *argument =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(caller), 0, size, &error);
    if (argument == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(caller, -1, EFAULT);
        return;
    }
    uint8_t *bytes = argument->data;
    BridgeChip *chip = unit.Bridge();
    const std::string &product = unit.Product();
    long result = -1;
    int errorNumber = 0;
    switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCGRDESCSIZE): {
        const int descriptorSize = static_cast<int>(ReportDescriptor().size());
        std::memcpy(bytes, &descriptorSize, sizeof descriptorSize);
        result = 0;
        break;
    }
    case _IOC_NR(HIDIOCGRDESC): {
        const std::vector<uint8_t> descriptor = ReportDescriptor();
        hidraw_report_descriptor wanted{};
        std::memcpy(&wanted, bytes, sizeof wanted.size);
        if (wanted.size > HID_MAX_DESCRIPTOR_SIZE - 1) {
            errorNumber = EINVAL;
            break;
        }
        std::memcpy(bytes + offsetof(hidraw_report_descriptor, value), descriptor.data(),
                    std::min<size_t>(wanted.size, descriptor.size()));
        result = 0;
        break;
    }
    case _IOC_NR(HIDIOCGRAWINFO): {
        const hidraw_devinfo info{kBusUsb, static_cast<__s16>(kUsbVendorId), static_cast<__s16>(kUsbProductId)};
        std::memcpy(bytes, &info, sizeof info);
        result = 0;
        break;
    }
    case _IOC_NR(HIDIOCGRAWNAME(0)):
        result = CopyString(HidName(product), bytes, size);
        break;
    case _IOC_NR(HIDIOCGRAWPHYS(0)):
        result = CopyString(HidPhys(node.index), bytes, size);
        break;
    case _IOC_NR(HIDIOCGRAWUNIQ(0)):
        result = CopyString(unit.SerialNumber(), bytes, size);
        break;
    case _IOC_NR(HIDIOCSFEATURE(0)):
        if (size < 2) {
            errorNumber = EINVAL;
        } else if (chip->SetFeature(bytes, size, Clock::now()) < 0) {
            errorNumber = EPIPE;  // the chip stalled the request
        } else {
            result = static_cast<long>(size);
        }
        break;
    case _IOC_NR(HIDIOCGFEATURE(0)):
        if (size < 2) {
            errorNumber = EINVAL;
        } else {
            result = chip->GetFeature(bytes, size, Clock::now());
            errorNumber = result < 0 ? EPIPE : 0;
        }
        break;
    default:
        errorNumber = ENOTTY;  // the input and output report ioctls are not emulated
        break;
    }
    // A feature report may have made input reports, or found some waiting from before
    // (FieldHabits): the node is readable as soon as one is.
    Settle(node, Clock::now());
    changed_.notify_all();
    umockdev_ioctl_client_complete(caller, errorNumber != 0 ? -1 : result, errorNumber);
    g_object_unref(argument);
}

void HidrawFront::CloseReadiness(HidrawNode &node) {
    if (node.ready >= 0) {
        close(node.ready);
        node.ready = -1;
        unlink(node.readyPath.c_str());
    }
}

Time HidrawFront::Settle(HidrawNode &node, Time now) {
    Unit &unit = *bench_->Taken(node.index);
    while (!node.pendingWrites.empty() && node.pendingWrites.front().second <= now) {
        const auto [writer, sent] = node.pendingWrites.front();
        node.pendingWrites.pop_front();
        UMockdevIoctlData *data = umockdev_ioctl_client_get_arg(writer);
        if (unit.Unplugged()) {
            umockdev_ioctl_client_complete(writer, -1, ENODEV);
        } else if (unit.Output(data->data, static_cast<size_t>(data->data_len), sent)) {
            umockdev_ioctl_client_complete(writer, data->data_len, 0);
        } else if (unit.Unplugged()) {
            umockdev_ioctl_client_complete(writer, -1, ENODEV);
        } else {
            umockdev_ioctl_client_complete(writer, -1, EPIPE);  // the bridge refused it
        }
        g_object_unref(writer);
    }
    if (unit.Unplugged()) {
        Unplug(node);
        return kNever;
    }
    BridgeChip *chip = unit.Bridge();
    if (node.waitingRead != nullptr) {
        InputReport report;
        if (unit.TakeInput(now, &report)) {
            CompleteRead(node.waitingRead, report);
            g_object_unref(node.waitingRead);
            node.waitingRead = nullptr;
        }
    }
    const Time nextInput = chip->NextInputAt();
    const bool readable = nextInput <= now;
    if (readable != node.readable) {
        char byte = kReadable;
        node.readable = readable ? write(node.ready, &byte, 1) == 1 : read(node.ready, &byte, 1) != 1;
    }
    Time next = nextInput > now ? nextInput : kNever;
    if (!node.pendingWrites.empty()) {
        next = std::min(next, node.pendingWrites.front().second);
    }
    return next;
}

void HidrawFront::Unplug(HidrawNode &node) {
    if (node.hungUp) {
        return;
    }
    node.hungUp = true;
    // umockdev never closes its side of the terminal: put /dev/null in its place, and a poll()
    // on the node sees the hang-up. A terminal hung up would signal its controlling process.
    std::signal(SIGHUP, SIG_IGN);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(nothing, node.master);
    close(nothing);
    if (node.waitingRead != nullptr) {
        umockdev_ioctl_client_complete(node.waitingRead, -1, EIO);
        g_object_unref(node.waitingRead);
        node.waitingRead = nullptr;
    }
    for (const auto &write : node.pendingWrites) {
        umockdev_ioctl_client_complete(write.first, -1, ENODEV);
        g_object_unref(write.first);
    }
    node.pendingWrites.clear();
}

void HidrawFront::Pump() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        const Time now = Clock::now();
        // The programs' closes first: one may set when a unit leaves.
        const Time clientCheck = FollowClients(now);
        Time wake = std::min(clientCheck, FollowLine(now));
        for (auto &node : nodes_) {
            wake = std::min(wake, Settle(*node, now));
        }
        if (wake == kNever) {
            changed_.wait(guard);
        } else {
            changed_.wait_until(guard, wake);
        }
    }
}

}  // namespace pavo7emu
