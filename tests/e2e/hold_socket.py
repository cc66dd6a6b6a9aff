#!/usr/bin/env python3
"""Holds a listening Unix socket at PATH, as a compositor's, until standard
input closes (so it goes with the test that started it), then removes it.
Nothing is ever accepted. Usage: hold_socket.py listen|full PATH

listen: connections queue up and each connect succeeds at once.
full:   a queue of none (backlog 0), filled with connects of our own until
        the next one would wait: a compositor that has stopped taking
        connections. A blocking connect then waits until one is taken.

Prints "ready" once the socket is in place."""
import os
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
    sys.stdin.read()
finally:
    os.unlink(path)
