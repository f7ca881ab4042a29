/*
 * Gives names to the numeric replies of the control connection, so that code can say which answer
 * it means instead of repeating bare numbers. The values are the three-digit codes a client reads,
 * which makes them part of the protocol: an enumerator may be renamed, but its number must stay.
 */
#pragma once

// FTP reply codes used by the engine, named after RFC 959 section 4.2 and the
// extensions (RFC 2228, 2428, 3659, 4217).

namespace orvalis::ftp {

// A scoped enum does not convert to int by itself, so passing one to FTPHandler::respond, which
// takes an int, needs a static_cast.
enum class ReplyCode : int {
    RestartMarker = 110,
    ServiceReadyInMinutes = 120,
    DataConnectionAlreadyOpen = 125,
    FileStatusOk = 150,
    CommandOk = 200,
    CommandNotImplementedSuperfluous = 202,
    SystemStatus = 211,
    DirectoryStatus = 212,
    FileStatus = 213,
    HelpMessage = 214,
    NameSystemType = 215,
    ServiceReady = 220,
    ServiceClosingControlConnection = 221,
    DataConnectionOpen = 225,
    ClosingDataConnection = 226,
    EnteringPassiveMode = 227,
    EnteringExtendedPassiveMode = 229,
    UserLoggedIn = 230,
    SecurityDataExchangeComplete = 234,
    RequestedFileActionOk = 250,
    PathnameCreated = 257,
    UserNameOk = 331,
    NeedAccount = 332,
    RequestedFileActionPending = 350,
    ServiceNotAvailable = 421,
    CantOpenDataConnection = 425,
    ConnectionClosedTransferAborted = 426,
    FileActionNotTaken = 450,
    ActionAbortedLocalError = 451,
    InsufficientStorage = 452,
    SyntaxError = 500,
    SyntaxErrorInArguments = 501,
    CommandNotImplemented = 502,
    BadSequence = 503,
    ParameterNotImplemented = 504,
    NotLoggedIn = 530,
    ProtectionLevelRefused = 521,
    NetworkProtocolNotSupported = 522,
    ActionNotTaken = 550,
    PageTypeUnknown = 551,
    ExceededStorage = 552,
    FileNameNotAllowed = 553,
    InvalidRestartPoint = 554,
};

}  // namespace orvalis::ftp
