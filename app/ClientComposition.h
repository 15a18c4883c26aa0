#pragma once
// The composition root: the one place the client's long-lived services are
// made, given their intervals, and handed to the window.

#include "engine/qt/TunnelEngineApi.h"
#include "ui/mainwindow/ClientServices.h"
#include "ui/mainwindow/WindowIntervals.h"

#include <memory>

class MainWindow;

// The services, without parents (the window adopts them). The tunnel client
// drives the given engine (tests pass a scripted one) from the program's folder.
ClientServices createClientServices(const WindowIntervals &intervals,
                                    const TunnelEngineApi &engine = TunnelEngineApi::linked());

// The client's intervals: the defaults, and the farewell's wait from
// QUORLIX_CLOSE_DELAY_MS when it is set (the start-up benchmark closes the
// window after every start and has no use for it).
WindowIntervals clientIntervals();

// The client's window with its services and the client's intervals; installs the
// console driver backend of this platform (driver_wire.h) and, off the GUI
// thread, removes the capture rules a killed client left (capture.h).
std::unique_ptr<MainWindow> createMainWindow();
