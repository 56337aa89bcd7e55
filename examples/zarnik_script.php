<?php
// Receiving script for Zarnik's script service.
//
// Zarnik posts its "ts" form here once per check cycle: the account, the song now playing, the
// local date and time, the listener totals, the touch interval and, when "Send server details"
// is on, one block per server (server[i][0] address, [1] type, [2] listeners, [3] maximum,
// [4] bitrate, [5] status, [6] description, [7] song). Put this file on any web server with PHP
// and enter its address as the Script URL.
//
// Each accepted post is appended to posts.log (one JSON object per line, the password left out)
// and kept whole in latest.json, both in the data folder. A wrong account is answered with
// BADPASSWORD. Every reply carries the marker line below: without it Zarnik takes the reply for
// a script that does not speak its form.
//
// Settings: edit the two lines below, or put them in config.ini in the data folder:
//   [account]
//   user = station
//   pass = secret
// The data folder is "zarnik_data" beside this file, or the one named by ZARNIK_SCRIPT_DATA.

$ACCOUNT_USER = 'station';
$ACCOUNT_PASS = 'change-me';

const ZARNIK_MARKER = '<!-- ZNK SCRIPT OK -->';

header('Content-Type: text/plain; charset=ISO-8859-1');
header('Cache-Control: no-cache');

function answer($text)
{
    echo ZARNIK_MARKER, "\n", $text, "\n";
    exit;
}

$dataDir = getenv('ZARNIK_SCRIPT_DATA') ?: __DIR__ . '/zarnik_data';
$config = is_readable($dataDir . '/config.ini') ? parse_ini_file($dataDir . '/config.ini', true) : [];
if (isset($config['account']['user'])) $ACCOUNT_USER = (string)$config['account']['user'];
if (isset($config['account']['pass'])) $ACCOUNT_PASS = (string)$config['account']['pass'];

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST' || ($_POST['cmd'] ?? '') !== 'ts') {
    answer('Zarnik receiving script: waiting for posts.');
}

// A post of "cmd=ts" alone asks whether this is a Zarnik script; the marker is the answer, and
// the next post carries the whole form again.
if (!isset($_POST['user'])) {
    answer('READY');
}

$user = (string)$_POST['user'];
$pass = (string)($_POST['pass'] ?? '');
if (!hash_equals($ACCOUNT_USER, $user) || !hash_equals($ACCOUNT_PASS, $pass)) {
    answer('BADPASSWORD');
}

$post = $_POST;
unset($post['pass']);
$record = [
    'received' => gmdate('Y-m-d\TH:i:s\Z'),
    'from' => $_SERVER['REMOTE_ADDR'] ?? '',
    'content_length' => (int)($_SERVER['CONTENT_LENGTH'] ?? 0),
    'fields' => $post,
];
// Texts arrive in the station's single-byte character set; keep them readable as JSON.
$json = json_encode($record, JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);

if (!is_dir($dataDir) && !@mkdir($dataDir, 0770, true)) {
    answer('ERROR cannot create the data folder');
}
$stored = @file_put_contents($dataDir . '/posts.log', $json . "\n", FILE_APPEND | LOCK_EX);
$latest = @file_put_contents($dataDir . '/latest.json.tmp', $json, LOCK_EX);
if ($stored === false || $latest === false || !@rename($dataDir . '/latest.json.tmp', $dataDir . '/latest.json')) {
    answer('ERROR cannot store the post');
}
answer('OK');
