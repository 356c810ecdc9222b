# Sets the volume of the device named $Name to $Percent: finds the device in
# Gainwright's JSON listing by its name and sets its first group's own line
# (control -1) with the numbers the listing gave, guarded by the key the
# listing gave for that line: should a device come or go in between, the SET
# changes nothing and says so.
#
#   .\Set-Volume.ps1 -Name 'Speakers (Realtek(R) Audio)' -Percent 40
param([Parameter(Mandatory)] [string] $Name,
      [Parameter(Mandatory)] [ValidateRange(0, 100)] [int] $Percent,
      [string] $Gainwright = '.\Gainwright.exe')

# The caller's settings of these two are theirs again afterwards.
$callerFormat = $env:GAINWRIGHT_FORMAT
$callerKey = $env:GAINWRIGHT_EXPECT_KEY
try {
    $env:GAINWRIGHT_FORMAT = 'json'
    # The document is UTF-8: names in every language come through whole.
    [Console]::OutputEncoding = [System.Text.Encoding]::UTF8

    $listing = & $Gainwright GET:ALL | Out-String | ConvertFrom-Json
    $device = $listing.mixers |
        Where-Object { $_.name -eq $Name -and $_.groups.Count -gt 0 } |
        Select-Object -First 1
    if (-not $device) { throw "no device named `"$Name`"" }

    $target = "SET:$($device.mixer):$($device.groups[0].group):-1"
    $key = ($device.groups[0].controls |
        Where-Object { $_.control -eq -1 } |
        Select-Object -First 1).key
    # Without a key the SET would go unguarded (an empty or $null variable is
    # no variable): refused instead.
    if ([string]::IsNullOrEmpty($key)) { throw "the device `"$Name`" gives no key to guard the SET" }
    $env:GAINWRIGHT_EXPECT_KEY = $key
    $outcome = & $Gainwright $target "VOLUME:$Percent" | Out-String | ConvertFrom-Json
    if (-not $outcome.done) { throw $outcome.error }
    'done'
} finally {
    $env:GAINWRIGHT_FORMAT = $callerFormat
    $env:GAINWRIGHT_EXPECT_KEY = $callerKey
}
