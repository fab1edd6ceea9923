#pragma once

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

#include <memory>
#include <vector>

// The first of count consecutive loopback ports that are free right now,
// 0 when none was found. For programs that walk a port range of their own.
inline int freeLoopbackPorts(int count)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Below the kernel's ephemeral range, so no outgoing connection takes them meanwhile.
        const int base = 20000 + int(QRandomGenerator::global()->bounded(12000));
        std::vector<std::unique_ptr<QTcpServer>> held;
        for (int port = base; port < base + count; ++port) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::LocalHost, quint16(port)))
                break;
            held.push_back(std::move(server));
        }
        if (int(held.size()) == count)
            return base;
    }
    return 0;
}
