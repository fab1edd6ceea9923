#pragma once

#include <QString>

#include <functional>
#include <optional>

// The identity of this computer: its name and the serial of the system volume.
namespace platform {

// The host name, empty when the system cannot tell it.
QString computerName();

// A 32-bit serial that identifies the system installation, the way a volume
// serial does. Linux has no unprivileged per-volume serial, so the leading 32
// bits of the machine id stand in; like a volume serial it stays the same
// until the system is reinstalled. Empty when no machine id is readable.
// `root` names the volume asked about and is kept for the callers' sake.
std::optional<quint32> volumeSerial(const QString &root);

// Tests replace the sources; an empty function restores the system's.
using ComputerNameSource = std::function<QString()>;
using VolumeSerialSource = std::function<std::optional<quint32>(const QString &root)>;
void setComputerNameSource(ComputerNameSource source);
void setVolumeSerialSource(VolumeSerialSource source);

} // namespace platform
