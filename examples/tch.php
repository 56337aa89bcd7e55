<?php
// Reference log service for Zarnik stations ("tch.php").
//
// Stations post their "ts" form here every report interval: the account (empty for stations
// without a log-service account), the song now playing, the local date and time, the listener
// totals, rle (1: list the station in the directory) and the first 20 servers' detail blocks.
// The answer is a small tagged document:
//   <response><code>200</code><tchint>120</tchint><msg>Welcome</msg></response>
// code 200: report stored (msg optional, shown to the operator)
//      800: the account was refused
//      500: the report could not be stored (msg says why)
//      505: a message for the operator (msg), the report was stored
// tchint, when present and not 0, becomes the station's report interval in seconds.
//
// Run a central log service of your own: put this file on a web server with PHP and name it in
// the stations (zarnik config LogServiceHost your.host[:port]). Settings live in config.ini in the
// data folder ("tch_data" beside this file, or the one named by ZARNIK_TCH_DATA):
//   [service]
//   interval = 120          ; handed to every station (0: leave theirs)
//   welcome = "Welcome"     ; msg of a code 200 reply
//   notice = ""             ; when set, replies are code 505 with this text
//   [accounts]
//   station = secret        ; user = password
// Reports are appended to reports.log (one JSON object per line, passwords left out).

header('Content-Type: text/xml; charset=ISO-8859-1');
header('Cache-Control: no-cache');

function reply($code, $tchint, $msg)
{
    // Zarnik reads the elements as plain text: keep the message free of tags.
    $msg = str_replace(['<', '>'], '', (string)$msg);
    echo '<response><code>', (int)$code, '</code>';
    if ((int)$tchint > 0) echo '<tchint>', (int)$tchint, '</tchint>';
    if ($msg !== '') echo '<msg>', $msg, '</msg>';
    echo "</response>\n";
    exit;
}

$dataDir = getenv('ZARNIK_TCH_DATA') ?: __DIR__ . '/tch_data';
$config = is_readable($dataDir . '/config.ini') ? parse_ini_file($dataDir . '/config.ini', true) : [];
$service = $config['service'] ?? [];
$accounts = $config['accounts'] ?? [];
$interval = (int)($service['interval'] ?? 0);

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST' || ($_POST['cmd'] ?? '') !== 'ts') {
    reply(400, 0, 'This is a Zarnik log service');
}

$user = (string)($_POST['user'] ?? '');
$pass = (string)($_POST['pass'] ?? '');
if ($user !== '' && (!isset($accounts[$user]) || !hash_equals((string)$accounts[$user], $pass))) {
    reply(800, 0, '');
}

$report = $_POST;
unset($report['pass']);
$record = [
    'received' => gmdate('Y-m-d\TH:i:s\Z'),
    'from' => $_SERVER['REMOTE_ADDR'] ?? '',
    'content_length' => (int)($_SERVER['CONTENT_LENGTH'] ?? 0),
    'fields' => $report,
];
$json = json_encode($record, JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
if ((!is_dir($dataDir) && !@mkdir($dataDir, 0770, true)) ||
    @file_put_contents($dataDir . '/reports.log', $json . "\n", FILE_APPEND | LOCK_EX) === false) {
    reply(500, 0, 'the report could not be stored');
}

$notice = (string)($service['notice'] ?? '');
if ($notice !== '') reply(505, $interval, $notice);
reply(200, $interval, (string)($service['welcome'] ?? ''));
