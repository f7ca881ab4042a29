"""Raw SSH bytes for tests that must send what no SSH library would."""

import os


def kexinit_packet(kex_names):
    """An unencrypted SSH_MSG_KEXINIT packet that offers only the key
    exchange methods `kex_names` (bytes, joined by commas) and ordinary
    choices for the rest."""
    names = [b",".join(kex_names), b"ssh-rsa", b"aes128-ctr", b"aes128-ctr", b"hmac-sha1", b"hmac-sha1", b"none",
             b"none", b"", b""]
    payload = bytes([20]) + os.urandom(16)
    for n in names:
        payload += len(n).to_bytes(4, "big") + n
    payload += b"\0" + b"\0\0\0\0"
    padding = 8 - (len(payload) + 5) % 8
    if padding < 4:
        padding += 8
    return (len(payload) + padding + 1).to_bytes(4, "big") + bytes([padding]) + payload + b"\0" * padding


def offer_unknown_kex(sock, identification, kex_names):
    """Sends an identification line and a KEXINIT with only `kex_names`, then
    reads until the server closes the connection."""
    sock.recv(256)
    sock.sendall(identification)
    sock.sendall(kexinit_packet(kex_names))
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass
