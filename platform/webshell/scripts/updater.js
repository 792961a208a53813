// updater
