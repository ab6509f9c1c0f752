DELETE FROM app_settings
WHERE key IN ('activeStyleGuideId', 'preferredProvider', 'preferredModel', 'usePersonalAgent', 'personalProvider', 'personalModel', 'personalApiKey', 'customApiKey', 'tokenBalance', 'chamberDevices', 'cloudConsentMode')
   OR key LIKE 'allowCloud%'
   OR key LIKE 'copilot.%'
   OR key LIKE 'sync.%'
   OR key LIKE 'ai.%';
