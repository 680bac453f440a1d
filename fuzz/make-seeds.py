#!/usr/bin/env python3
# Seeds laid out as FuzzedDataProvider reads them: bytes from the front, integers from the back.
import os, sys
# Run from anywhere: writes fuzz/corpus/<target>/ beside this script.
os.chdir(os.path.dirname(os.path.abspath(__file__)))
class Input:
    def __init__(s): s.front = bytearray(); s.back = bytearray()
    def int(s, lo, hi, v):
        r = hi - lo; v -= lo; n = 0
        while n < 64 and (r >> n) > 0: n += 8
        bs = [(v >> (8 * i)) & 0xFF for i in range(n // 8)]  # least significant consumed last
        for b in reversed(bs): s.back.append(b)
    def bytes(s, b): s.front += b
    def string(s, t): s.front += t.replace(b'\\', b'\\\\') + b'\\x'
    def data(s): return bytes(s.front) + bytes(reversed(s.back))
def chunks(inp, maxc, parts):
    for p in parts:
        inp.int(1, maxc, len(p)); inp.bytes(p)
def w(t, name, data):
    if isinstance(data, str): data = data.encode('latin-1')
    os.makedirs(f'corpus/{t}', exist_ok=True)
    open(f'corpus/{t}/{name}', 'wb').write(data)

w('settings_text','engine-port-name','COM5')
w('settings_text','line-settings','baudrate=115200 parity=0 bytesize=8 stopbits=1 eventMask=56')
w('settings_text','spaced-and-empty','  baudrate = 9600\tparity= bytesize stopbits=2 =5 ')

w('port_names','port-map','# serwire port map\nCOM5=/tmp/quenta/ttyQ0\nCOM7=/dev/ttyUSB3\n\\\\.\\COM12=rfc2217://127.0.0.1:40123\nCOM9 = rfc2217://[::1]:7001  # the simulator\nCOM3=relative/path\nCOM0=/dev/null\nCOM256=/dev/ttyS1\n')
w('port_names','names','/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-with-a-long-tail-0123456789\nrfc2217://host.example:40123\nCOM33\n\\\\.\\COM49\ncom7\nCOM+5\nttyUSB3\nttyACM15\nttyS31\nCOM40=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n')

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
def rfc(name, consent, pieces, payload):
    i = Input(); i.int(0, 1, 1 if consent else 0)
    for p in pieces: i.int(1, 1024, p)
    i.bytes(payload); w('rfc2217_receive', name, i.data())
neg = bytes([IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3])
modem = bytes([IAC, SB, 44, 107, 0x30, IAC, SE])
baud = bytes([IAC, SB, 44, 101, 0, 1, 0xC2, 0, IAC, SE])
line = bytes([IAC, SB, 44, 106, 0x1E, IAC, SE])
data = b'configurator +++\r\n#\r\n' + bytes([IAC, IAC]) + b'\x00\x7f'
rfc('ser2net-session', True, [1, 2, 3, 7, 1024, 5, 1, 64], neg + modem + data + baud + line + bytes([IAC, SB, 44, 107, 0x20]))
rfc('refused', False, [16] * 8, bytes([IAC, WONT, 44, IAC, DONT, 44, IAC, DO, 24]) + b'login: ')
rfc('long-sub', True, [3] * 8, bytes([IAC, SB, 44, 107]) + bytes([IAC, IAC]) * 40 + bytes([IAC, SE, IAC, 241, IAC, SB, 44, IAC, 7, IAC]))

def engine(name, conf, command, parts):
    i = Input(); i.int(0, 1, 1 if conf else 0); i.int(0, 4, command)
    chunks(i, 1024, parts); w('engine_answers', name, i.data())
engine('at-identification', False, 2, [b'ATi\r\r\nQuentaX-BT 4.30 (c) Quenta\r\n', b'OK\r\n'])
engine('conf-boad', True, 0, [b'boad\r\n0012F3A1B2C4\r\n#'])
engine('conf-error', True, 1, [b'br\r', b'\n-ERR bad value\r\n#', b'\r\n'])
engine('late-and-noise', False, 3, [b'\xfe\x00\x13OK\r\n', b'ATbname\r\nQuenta 1\r', b'\nERROR\r\n'])
engine('stale-echo', False, 3, [b'ATbname=Foo\r\nOK\r\n', b'ATbname', b'=Foo\r\nOK\r\nATbn'])

ACK, NAK, CAN = 6, 0x15, 0x18
def xm(name, blocks, last, parts):
    i = Input(); i.int(0, 4, blocks); i.int(1, 2048, last)
    chunks(i, 64, parts); w('xmodem_receive', name, i.data())
xm('loader-ending', 2, 100, [bytes([ACK]), bytes([ACK]), bytes([NAK]), bytes([ACK])])
xm('noise-before-answers', 1, 1024, [b'C' + bytes([ACK]), b'\x00' + bytes([NAK, ACK]), bytes([ACK])])
xm('ten-naks', 1, 1, [bytes([NAK])] * 11 + [bytes([CAN, CAN])])

def ini(name, key, value, text):
    i = Input(); i.int(0, 5, key); i.string(value); i.bytes(text); w('ini_file', name, i.data())
ini('quentacfg.ini', 0, b'COM7', b'; QuentaCfg settings\r\n[PARAMETERS]\r\nComPort=COM5\r\nAppMode=1\r\n\r\n[WIZARD]\r\nLeft=120\r\nTop=80\r\nWidth=380\r\nHeight=420\r\n[PROPSHEET]\r\nLeft=-1\r\n# other tools\r\n[Other]\r\nComPort=keep\r\n')
ini('injection', 1, b' 2\n[WIZARD]\nLeft=0 ', b'[WIZARD]\nLeft=5\nAppMode=\n[parameters]\n appmode = 2 \n[PARAMETERS\nComPort')

img = bytearray(b'NwF@4.30 Quenta firmware image\x00') + bytes((i * 37 + 0xFF) & 0xFF for i in range(2000))
w('firmware_file', 'image-4.30.bin', bytes(img))
w('firmware_file', 'no-marker.bin', bytes(img[4:]))
w('firmware_file', 'marker-at-end.bin', bytes(1021) + b'NwF@')

for n, t in [('welcome', 'WpWelcome.htm'), ('com-port', 'WpComPort.htm'), ('connect', 'PpConnect.htm'),
             ('parent', '../index.htm'), ('dotted', '.hidden.htm'), ('backslash', 'a\\b.htm'),
             ('nul', 'WpPower.htm\x00x'), ('utf8', 'Wp\u00dcbersicht.htm')]:
    w('help_topic', n, t.encode('utf-8'))

w('recipe', 'full', '''# Line 4; the image is a file every machine has
[firmware]
image = "/proc/self/exe"
version = "4.30"
types = ["QuentaX", "QuentaK2"]
downgrade = false

[serial]
br = 115200
flc = 3
cmds = "12"

[bluetooth]
name = "Line4-{n}-{address}"
bpsm = 1
brad = "0012F3A4B5C6"
brestr = 0

[pin]
old = "1234"
new = "random"
record = true

[module]
wait = 60
''')
w('recipe', 'dotted-inline', 'serial.br = "9600"\nbluetooth = { name = "{{QX}}-{n}" }\npin = { old = "0000", new = "4321" }\n')
w('profile', 'saved', '''# QuentaK2 settings
[serial]
br = 115200
dbits = 8
sbits = 1
prty = 0
flc = 3
ccts = 3
cdcd = 4
cdsr = 4
cdtr = 2
cmds = 0

[bluetooth]
name = "Lab \\"1\\""
brad = "0012F3A4B5C6"
bpsm = 2
brestr = 1
''')
w('profile', 'dotted-inline', 'serial.br = "9600"\nbluetooth = { name = "{n}", brad = "" }\n')
