"""The test CA, server certificates signed by it, an untrusted CA, and the CA
bundle that tests export as SSL_CERT_FILE."""

import os
import ssl
import subprocess

from peer_common import SYSTEM_CA_FILE, PeerError


class Certificates:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca_cert = os.path.join(folder, "ca.pem")
        self.ca_key = os.path.join(folder, "ca.key")
        self.server_cert = os.path.join(folder, "server.pem")
        self.server_key = os.path.join(folder, "server.key")
        self.untrusted_ca_cert = os.path.join(folder, "untrusted-ca.pem")
        self.untrusted_ca_key = os.path.join(folder, "untrusted-ca.key")
        self.untrusted_cert = os.path.join(folder, "untrusted-server.pem")
        self.untrusted_key = os.path.join(folder, "untrusted-server.key")
        self.bundle = os.path.join(folder, "ca-bundle.pem")

    MIN_CONFIG = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n"
    CURVE = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")

    def _openssl(self, *commands):
        """Runs the openssl commands side by side."""
        procs = [subprocess.Popen(["openssl", *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True) for args in commands]
        for proc, args in zip(procs, commands):
            _, err = proc.communicate()
            if proc.returncode != 0:
                raise PeerError("openssl " + " ".join(args[:2]) + ": " + err.strip())

    def _ca(self, cert, key, name):
        return ("req", "-config", self.config, "-x509", *self.CURVE, "-keyout", key, "-out", cert,
                "-days", "3", "-subj", "/CN=" + name,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def _server(self, ca_cert, ca_key, cert, key):
        return ("req", "-config", self.config, "-x509", *self.CURVE, "-keyout", key, "-out", cert,
                "-days", "2", "-subj", "/CN=localhost", "-CA", ca_cert, "-CAkey", ca_key,
                "-addext", "basicConstraints=critical,CA:FALSE",
                "-addext", "keyUsage=critical,digitalSignature",
                "-addext", "extendedKeyUsage=serverAuth",
                "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1")

    def create(self):
        os.chmod(self.folder, 0o700)
        self.config = os.path.join(self.folder, "openssl.cnf")
        with open(self.config, "w") as f:
            f.write(self.MIN_CONFIG)
        self._openssl(self._ca(self.ca_cert, self.ca_key, "Pimo Test CA"),
                      self._ca(self.untrusted_ca_cert, self.untrusted_ca_key, "Untrusted Test CA"))
        self._openssl(self._server(self.ca_cert, self.ca_key, self.server_cert, self.server_key),
                      self._server(self.untrusted_ca_cert, self.untrusted_ca_key,
                                   self.untrusted_cert, self.untrusted_key))
        with open(self.bundle, "w") as out:
            if os.path.exists(SYSTEM_CA_FILE):
                with open(SYSTEM_CA_FILE) as system:
                    out.write(system.read())
                out.write("\n")
            with open(self.ca_cert) as ca:
                out.write(ca.read())
        # The bundle and the CA certificate are public; keys stay private.
        os.chmod(self.folder, 0o711)
        for path in (self.bundle, self.ca_cert, self.untrusted_ca_cert):
            os.chmod(path, 0o644)

    def server_context(self, untrusted=False):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        if untrusted:
            ctx.load_cert_chain(self.untrusted_cert, self.untrusted_key)
        else:
            ctx.load_cert_chain(self.server_cert, self.server_key)
        return ctx

    def client_context(self):
        ctx = ssl.create_default_context(cafile=self.ca_cert)
        return ctx
