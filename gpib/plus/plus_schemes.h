#pragma once

#include "gpib/bus_scheme.h"

namespace gpib {

// A "++" adapter on a serial port: prologix:DEVICE?options.
BusScheme PrologixSerialScheme();
// A "++" adapter on TCP: prologix+tcp://HOST[:PORT]?options (port 1234).
BusScheme PrologixTcpScheme();

}  // namespace gpib
