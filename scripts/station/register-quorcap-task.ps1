<#
.SYNOPSIS
Registers one quorcap capture as a scheduled task, from quorcap-task.xml.

.DESCRIPTION
Fills quorcap-task.xml (beside this script) from the run's nine arguments: the
launch LeadSeconds before the start time and the end six hours after the
launch, both in UTC, so no local date format is involved; the program beside
this script; the output folder (the path's folder) as the working folder,
with quorcap.log there. Then registers it as quorcap-<start time> with
Register-ScheduledTask -Xml, or with schtasks /Create /XML under -Schtasks.
-Print writes the filled XML and registers nothing.

Every value is filled in as XML text (& < > and quotes escaped), in one pass,
so that no value can hold a mark or break the XML; dates are formatted in the
invariant culture, whatever the station's culture and calendar. Refused, before
anything is made or registered: a path holding % (the task runs cmd.exe, which
expands %NAME% even inside quotes); an output on the network, a UNC path
(\\server\share, \\?\UNC\...; \\?\D:\ is a local drive) or a drive of type
Network (the task logs on by S4U, which reaches local disks only: the capture
would never start); an output path ending in \ (quoted on the task's command
line, \" reads as a quote).

Downloaded scripts are blocked and the default policy of a Windows client
(Restricted) runs none: unblock the station folder's scripts once, then run
this one with the policy bypassed for this call only:
  Unblock-File C:\quorcap\*.ps1
  powershell -ExecutionPolicy Bypass -File C:\quorcap\register-quorcap-task.ps1 1799136000 1 2 1 2 0 2 0 D:\captures\0105\run

Task Scheduler's "End", Stop-ScheduledTask and the 6-hour time limit send
WM_CLOSE to the task's windows and then end its processes: the action is
cmd.exe, which has no window, so quorcap is ended with the card open. Stop a
capture cleanly with stop-quorcap.ps1.

The task: priority 4 (normal; quorcap raises itself to above normal), a
second launch while one runs is not started, no catch-up of a missed launch,
wakes the computer, runs on battery, 6-hour time limit, deleted 2 days after
its end, runs whether the user is logged on or not (S4U, no stored password).

.EXAMPLE
C:\quorcap\register-quorcap-task.ps1 1799136000 1 2 1 2 0 2 0 D:\captures\0105\run
.EXAMPLE
C:\quorcap\register-quorcap-task.ps1 1799136000 1 2 1 2 0 2 0 D:\captures\0105\run -Schtasks
.EXAMPLE
powershell -ExecutionPolicy Bypass -File C:\quorcap\register-quorcap-task.ps1 1799136000 1 2 1 2 0 2 0 D:\captures\0105\run
#>
param(
    [Parameter(Mandatory, Position = 0)] [long] $StartTime,
    [Parameter(Mandatory, Position = 1)] [int] $SettingA,
    [Parameter(Mandatory, Position = 2)] [int] $SettingB,
    [Parameter(Mandatory, Position = 3)] [int] $MillionsA,
    [Parameter(Mandatory, Position = 4)] [int] $MillionsB,
    [Parameter(Mandatory, Position = 5)] [int] $SettingC,
    [Parameter(Mandatory, Position = 6)] [int] $ChannelCount,
    [Parameter(Mandatory, Position = 7)] [int] $StoreValue,
    [Parameter(Mandatory, Position = 8)] [string] $FilePath,
    [int] $LeadSeconds = 120,
    [switch] $Schtasks,
    [switch] $Print
)
$ErrorActionPreference = 'Stop'

if (-not [IO.Path]::IsPathRooted($FilePath)) {
    Write-Error "register-quorcap-task: the output path $FilePath is relative; give it from the drive (D:\captures\run)"
    exit 1
}
$folder = Split-Path -Parent $FilePath
$program = Join-Path $PSScriptRoot 'quorcap.exe'
# What no path of the task may be, each with why and what to do: patterns (case
# does not matter), which fleet/tests/test_windows_task.py runs on hostile paths.
$refusals = @(
    @{ Pattern = '%'
       Why     = 'holds %; the task runs cmd.exe, which would expand %NAME% in it even inside quotes; choose a path without %' },
    @{ Pattern = '^[\\/]{2}(?![?.][\\/][a-z]:)'
       Why     = 'is not on a drive of this computer (\\server\share, \\?\UNC\...); the task logs on by S4U, which reaches local disks only, so the capture would never start: choose a folder on a local disk (D:\captures\run)' },
    @{ Pattern = '[\\/]$'
       Why     = 'ends in \; the task quotes the path, and cmd.exe would read \" as a quote: give the path without the trailing \ (D:\captures\run)' }
)
# The drive of D:\... or \\?\D:\..., whose type tells a mapped network drive.
$drive = '^(?:[\\/]{2}[?.][\\/])?([a-z]):'
foreach ($path in @($FilePath, $program)) {
    foreach ($refusal in $refusals) {
        if ($path -match $refusal.Pattern) {
            Write-Error "register-quorcap-task: the path $path $($refusal.Why)"
            exit 1
        }
    }
    if ($path -match $drive -and [IO.DriveInfo]::new($Matches[1] + ':\').DriveType -eq [IO.DriveType]::Network) {
        Write-Error "register-quorcap-task: the path $path is on the network drive $($Matches[1]):; the task logs on by S4U, which reaches local disks only and sees no mapped drive, so the capture would never start: choose a folder on a local disk"
        exit 1
    }
}
$invariant = [Globalization.CultureInfo]::InvariantCulture
$launch = [DateTimeOffset]::FromUnixTimeSeconds($StartTime - $LeadSeconds)
if (-not $Print -and $launch -le [DateTimeOffset]::UtcNow.AddSeconds(60)) {
    Write-Error "register-quorcap-task: the launch, $LeadSeconds s before the start, is less than a minute away or past; a task registered that late never runs"
    exit 1
}
# Gregorian, in UTC, whatever the station's culture: its calendar and time separator would otherwise apply.
$utc = 'yyyy-MM-ddTHH:mm:ssZ'
$nine = ($StartTime, $SettingA, $SettingB, $MillionsA, $MillionsB, $SettingC, $ChannelCount, $StoreValue |
    ForEach-Object { $_.ToString($invariant) }) -join ' '
$arguments = [string]::Format($invariant, '/c ""{0}" {1} "{2}" >> "{3}\quorcap.log" 2>&1"', $program, $nine, $FilePath, $folder)
$values = @{
    LAUNCH_UTC = $launch.UtcDateTime.ToString($utc, $invariant)
    END_UTC    = $launch.AddHours(6).UtcDateTime.ToString($utc, $invariant)
    USER       = "$env:USERDOMAIN\$env:USERNAME"
    ARGUMENTS  = $arguments
    FOLDER     = $folder
}
$xml = (Get-Content -Raw -Encoding UTF8 -LiteralPath (Join-Path $PSScriptRoot 'quorcap-task.xml'))
# Handed on as UTF-16 text (a string, or the file schtasks reads): say so.
$xml = $xml.Replace('<?xml version="1.0" encoding="UTF-8"?>', '<?xml version="1.0" encoding="UTF-16"?>')
# One pass over the marks, each value as XML text: a value that holds a mark is not filled again.
$xml = [regex]::Replace($xml, '\{\{([A-Z_]+)\}\}', {
    param($mark)
    [Security.SecurityElement]::Escape($values[$mark.Groups[1].Value])
})
if ($Print) {
    Write-Output $xml
    exit 0
}

New-Item -ItemType Directory -Force -Path $folder | Out-Null
$name = "quorcap-$StartTime"
if ($Schtasks) {
    $file = Join-Path $env:TEMP "$name.xml"
    Set-Content -LiteralPath $file -Value $xml -Encoding Unicode
    schtasks /Create /TN $name /XML $file
    $rc = $LASTEXITCODE
    Remove-Item -LiteralPath $file
    exit $rc
}
Register-ScheduledTask -TaskName $name -Xml $xml | Out-Null
Write-Output ("register-quorcap-task: {0} launches at {1} UTC" -f $name, $launch.UtcDateTime.ToString('u', $invariant))
