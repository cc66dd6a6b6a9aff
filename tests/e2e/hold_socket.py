#!/usr/bin/env python3
"""Holds a listening Unix socket at PATH, as a compositor's, until standard
input closes (so it goes with the test that started it), then removes it.
Usage: hold_socket.py listen|full|close PATH

listen: connections queue up and each connect succeeds at once; nothing
        is ever accepted or answered.
full:   a queue of none (backlog 0), filled with connects of our own until
        the next one would wait: a compositor that has stopped taking
        connections. A blocking connect then waits until one is taken.
close:  each connection is accepted and closed at once.

Prints "ready" once the socket is in place."""
import os
import select
import socket
import sys

mode, path = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(0 if mode == 'full' else 16)
queued = []
if mode == 'full':
    while True:
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.setblocking(False)
        try:
            client.connect(path)
        except BlockingIOError:
            client.close()
            break
        queued.append(client)
print('ready', flush=True)
try:
    while True:
        readable, _, _ = select.select([0] + ([server] if mode == 'close' else []), [], [])
        if server in readable:
            server.accept()[0].close()
        if 0 in readable and not os.read(0, 1):
            break
finally:
    os.unlink(path)
