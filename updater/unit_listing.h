// The listing mode: what is attached, for the technician, read without writing to any unit.
#ifndef UPDATER_UNIT_LISTING_H
#define UPDATER_UNIT_LISTING_H

// Writes one line on standard output for every attached bridge with our vendor and product ID:
// its index, serial number, product string, whether it is a PAVO-7 and, for a PAVO-7, the state
// of its controller (the application with its version, the bootloader, or no answer). Then, when
// bridges share a serial number or have none, the device paths of those (for --path), and a line
// on standard error saying that --serial cannot choose them. Uses the
// bridge's configuration and the controller's read commands only; no SMBus write is ever made.
// Returns 0 when at least one PAVO-7 was listed, -1 otherwise.
int ListUnits();

#endif
