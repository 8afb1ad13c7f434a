<html><body>
<?php
$name = $_GET['name'] ?? "world";
function greet(string $who): string { return "Hello, {$who}!"; }
echo greet(htmlspecialchars($name));
?>
<p><?= $name ?></p>
</body></html>
