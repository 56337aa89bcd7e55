#!/usr/bin/env python3
# Slow readers of /znk.xml against the web service, timed for the operator and a visitor.
# Usage: bench/slow_readers_replay.py path/to/zarnik N   (needs prlimit and a hard limit of 20000)
# 10000 rows (unreachable, 300-byte mounts, /znk.xml ~5.4 MB) under an open-file limit
# of 20000; N connections from 127.0.0.1 ask for /znk.xml and never read; then the operator
# (127.0.0.1, password) and a visitor (127.0.0.2) are timed.
import base64, os, shutil, socket, subprocess, sys, tempfile, time
binary, n = sys.argv[1], int(sys.argv[2])
work = tempfile.mkdtemp(prefix='zarnik-replay-'); d = work + '/st'; os.makedirs(d)
s = socket.socket(); s.bind(('127.0.0.1', 0)); port = s.getsockname()[1]; s.close()
pw = 'op-pass-1234'
open(d + '/znk.ini', 'w').write('[Configuration]\nWebAdminPort=%d\nWebAdminAuthorizeAll=0\n' % port)
rows = ['10.255.%d.%d:8000/%s' % (i // 250, i % 250 + 1, 'm' * 300) for i in range(10000)]
pls = '[playlist]\n' + ''.join('File%d=http://%s\n' % (i + 1, r) for i, r in enumerate(rows)) + 'NumberOfEntries=%d\nVersion=2\n' % len(rows)
open(work + '/list.pls', 'w').write(pls)
env = dict(os.environ, ZARNIK_WEB_ADDRESS='127.0.0.1')
p = subprocess.Popen(['prlimit', '--nofile=20000:20000', binary, '--dir', d, '--headless', work + '/list.pls'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def fetch(req, src='127.0.0.1', bound=5.0):
    t0 = time.time(); c = socket.socket(); c.settimeout(bound)
    try:
        c.bind((src, 0)); c.connect(('127.0.0.1', port)); c.sendall(req.encode())
        data = c.recv(200)
        status = data.split(b'\r\n')[0].decode() if data else 'closed without a reply'
    except Exception as e:
        status = 'no reply (%s)' % type(e).__name__
    c.close(); return status, (time.time() - t0) * 1000
for _ in range(200):
    if fetch('GET /about.html HTTP/1.0\r\n\r\n')[0].endswith('200 OK'): break
    time.sleep(0.1)
# The operator's password is set through the query socket's config command.
for k, v in (('WebAdminUser', 'op'), ('WebAdminPass', pw)):
    subprocess.run([binary, '--dir', d, 'config', k, v], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
stalled = []
for i in range(n):
    c = socket.socket(); c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.connect(('127.0.0.1', port)); c.sendall(b'GET /znk.xml HTTP/1.0\r\n\r\n'); stalled.append(c)
time.sleep(1.0)
auth = base64.b64encode(('op:' + pw).encode()).decode()
for who, req, src in [('operator 127.0.0.1 /admin.cgi', 'GET /admin.cgi HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n' % auth, '127.0.0.1'),
                      ('visitor 127.0.0.2 /index.html', 'GET /index.html HTTP/1.0\r\n\r\n', '127.0.0.2'),
                      ('visitor 127.0.0.1 /about.html', 'GET /about.html HTTP/1.0\r\n\r\n', '127.0.0.1')]:
    st, ms = fetch(req, src)
    print('%-32s %-40s %7.1f ms' % (who, st, ms))
for c in stalled: c.close()
p.terminate(); p.wait()
shutil.rmtree(work, ignore_errors=True)
