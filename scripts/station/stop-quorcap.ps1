<#
.SYNOPSIS
Stops quorcap runs on this station cleanly.

.DESCRIPTION
Sets each run's stop event, Global\quorcap-stop-<process id>: the run cancels
the acquisition, releases the card, prints its cancel message and exits with
status 1 (Last Run Result 0x1), as Ctrl+C in its console would. This reaches
runs without a console too (a scheduled task's, in any session), which Task
Scheduler's "End" and taskkill /F would kill with the card open.

Run it as the account that runs quorcap (any of its sessions), or from a
PowerShell started as administrator when quorcap runs elevated.

.PARAMETER Id
The process id of the run to stop. Without it, every quorcap run on the station.

.PARAMETER WaitSeconds
How long to wait for each run to end (default 10).

.EXAMPLE
C:\quorcap\stop-quorcap.ps1
.EXAMPLE
C:\quorcap\stop-quorcap.ps1 -Id 4242
#>
param(
    [int[]] $Id,
    [int] $WaitSeconds = 10
)

if (-not $Id) { $Id = @(Get-Process -Name quorcap -ErrorAction SilentlyContinue | ForEach-Object { $_.Id }) }
if (-not $Id) {
    Write-Output 'stop-quorcap: no quorcap run on this station'
    exit 0
}

$failed = 0
foreach ($runId in $Id) {
    $name = "Global\quorcap-stop-$runId"
    try {
        $stop = [System.Threading.EventWaitHandle]::OpenExisting($name)
        try { [void]$stop.Set() } finally { $stop.Dispose() }
    } catch [System.Threading.WaitHandleCannotBeOpenedException] {
        Write-Error "stop-quorcap: process $runId has no stop event $name (not a quorcap run, or one already ended)"
        $failed++
        continue
    } catch [System.UnauthorizedAccessException] {
        Write-Error "stop-quorcap: not allowed to set $name; run this as the account that runs quorcap, or as administrator"
        $failed++
        continue
    }
    $process = Get-Process -Id $runId -ErrorAction SilentlyContinue
    if ($null -eq $process -or $process.WaitForExit($WaitSeconds * 1000)) {
        Write-Output "stop-quorcap: run $runId stopped; the card is released"
    } else {
        Write-Error "stop-quorcap: run $runId was asked to stop but is still running after $WaitSeconds s (a card library call that does not return)"
        $failed++
    }
}
exit $(if ($failed -gt 0) { 1 } else { 0 })
